#!/usr/bin/python3
"""Writes the seed corpora of the fuzz targets into fuzz/corpus/<target>/.

Every seed is made here from the formats the programs read; run it again after
a format changes. Seeds stay small: the fuzzer grows its own corpus from them
(in build-fuzz/, never in the tree).
"""
import io
import os
import struct
import sys
import zipfile

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")


def write(target, name, data):
    folder = os.path.join(ROOT, target)
    os.makedirs(folder, exist_ok=True)
    if isinstance(data, str):
        data = data.encode("utf-8")
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


# ---- device messages ----

DISCOVER_ACK, REPORT_CONFIG, DEVICE_BOOTUP = 0x121, 0x103, 0x104


def discover_ack(mac="0C:11:05:12:A3:F0", ip="10.5.5.20", model="DS-210", fw="21.30.1.5", dtype="0"):
    fields = [("Type", dtype), ("DeviceID", mac.replace(":", "")), ("Extension", "-1"), ("IP", ip),
              ("FW", fw), ("DeviceName", "Door 1"), ("RTSP", "rtsp://%s/live" % ip), ("Flag", "5"),
              ("DiscoverMethod", "1"), ("DeviceCode", dtype), ("MAC", mac), ("Model", model),
              ("MsgSeq", "0000000001")]
    params = "".join("\t\t<%s>%s</%s>\r\n" % (k, v, k) for k, v in fields)
    return ("<Msg>\r\n\t<Type>DiscoverAck</Type>\r\n\t<Protocal>2.0</Protocal>\r\n\t<Params>\r\n%s"
            "\t</Params>\r\n</Msg>\r\n" % params)


def report(lines):
    items = "".join("\t\t<Item>%s</Item>\r\n" % l for l in lines)
    return ("<Msg>\r\n\t<Type>ReportConfig</Type>\r\n\t<Protocal>2.0</Protocal>\r\n\t<Params>\r\n%s"
            "\t</Params>\r\n</Msg>\r\n" % items)


def payload(msg_id, seal_field, body):
    word = (msg_id & 0x7FF) | {0: 0, 1: 0x800, 2: 0x1000}[seal_field]
    return bytes([0xBC, 0xDE, 0, 0]) + struct.pack("<H", word) + struct.pack(">HH", 10, len(body)) + body


def ip_checksum(header):
    total = sum(struct.unpack(">10H", header))
    total = (total & 0xFFFF) + (total >> 16)
    total = (total & 0xFFFF) + (total >> 16)
    return (~total) & 0xFFFF


def frame(data, src_ip=(10, 5, 5, 20), dst_ip=(192, 168, 77, 1)):
    udp = struct.pack(">HHHH", 8500, 8500, 8 + len(data), 0) + data
    ip = bytearray(struct.pack(">BBHHHBBH4B4B", 0x45, 0, 20 + len(udp), 1, 0x4000, 64, 17, 0, *src_ip, *dst_ip))
    ip[10:12] = struct.pack(">H", ip_checksum(bytes(ip)))
    eth = bytes.fromhex("ffffffffffff") + bytes.fromhex("0c110512a3f0") + b"\x08\x00"
    return eth + bytes(ip) + udp


def frames():
    t = "fuzz_frame"
    write(t, "discover-ack-plain", frame(payload(DISCOVER_ACK, 1, discover_ack().encode())))
    write(t, "report-plain", frame(payload(REPORT_CONFIG, 0, report(["Network.IP=10.5.5.20",
                                                                     "Account1.Password=x"]).encode())))
    # Sealed forms: the body cannot be made here, so the cipher's checks meet
    # a wrong seal of the right size.
    write(t, "discover-ack-sealed", frame(payload(DISCOVER_ACK, 2, bytes(range(48)))))
    write(t, "report-envelope", frame(payload(REPORT_CONFIG, 2, b"iqzt6600" + bytes(range(16)) + bytes(32))))
    write(t, "bootup", frame(payload(DEVICE_BOOTUP, 0, b"")))
    short = frame(payload(DISCOVER_ACK, 1, b"<Msg/>"))
    write(t, "padded-to-60", short + bytes(max(0, 60 - len(short))))


def sealed_bodies():
    t = "fuzz_sealed_body"
    # First byte: bit 0 report, bits 1-2 the form (0 plain, 1 bare, 2 envelope).
    for form in range(3):
        write(t, "discover-ack-%d" % form, bytes([form << 1]) + discover_ack().encode())
        write(t, "report-%d" % form, bytes([(form << 1) | 1]) + report(["Config.Url=tftp://10.5.5.1/a.cfg",
                                                                          "Network.Vlan=0"]).encode())
    write(t, "discover-ack-long-fields", bytes([2]) + discover_ack(model="M" * 40, fw="9" * 40, dtype="-99999").encode())
    write(t, "report-nested", bytes([1]) + b"<Msg><Params><Item>a=<b>1</b></Item><Item/></Params><Params>"
          b"<Item>c=&amp;&#x41;</Item></Params></Msg>")


# ---- TFTP ----

def tftp_requests():
    t = "fuzz_tftp_request"
    rrq = lambda name, *opts: b"\0\1" + name + b"\0octet\0" + b"".join(o + b"\0" for o in opts)
    wrq = lambda name, *opts: b"\0\2" + name + b"\0octet\0" + b"".join(o + b"\0" for o in opts)
    write(t, "rrq", rrq(b"Download/ConfigUrl/G1/door.cfg"))
    write(t, "rrq-options", rrq(b"Download/fw.rom", b"blksize", b"1468", b"tsize", b"0", b"timeout", b"5"))
    write(t, "wrq-tsize", wrq(b"report.log", b"tsize", b"5000", b"TIMEOUT", b"255"))
    write(t, "rrq-bad-options", rrq(b"a", b"blksize", b"-1", b"timeout", b"999", b"tsize"))
    write(t, "unterminated", b"\0\1Download/unterminated")


# ---- files users hand the programs ----

POOL_HEADER = ('ID,"IPAddr","SubnetMask","Gateway","DNS1","DNS2","VlanId","VlanPriority","DisplayName",'
               '"UserName","DisplayLabel","RegisterName","Password","Indoor","Door","Video Phone","Access Control"')


def pool_csv():
    t = "fuzz_pool_csv"
    write(t, "two-rows", POOL_HEADER + "\r\n1,10.0.0.5,255.255.255.0,10.0.0.1,8.8.8.8,,0,0,Door 1,101,D1,101,pw,0,1,0,0"
          "\r\n2,10.0.0.6,255.255.255.0,10.0.0.1,,,,,\"Flat \"\"A\"\", 2\",102,,102,,1,0,0,0\r\n")
    write(t, "quoted-breaks", POOL_HEADER + '\n3,"10.0.0.7\r\n",a,b,c,d,e,f,g,h,i,j,k,1,1,1,1,\n\n')
    write(t, "bad-header", "ID,IPAddr\r\n1,10.0.0.5\r\n")


def language_files():
    t = "fuzz_language_file"
    write(t, "german", "# comment\nOK=OK\nCancel=Abbrechen\nSave\\=Store=Speichern\\nSichern\r\nPath=C:\\\\x\n")
    write(t, "odd", b"=no key\nno value=\n\\\nkey\\=only\n\xc3\x28=bad UTF-8\n")


def device_models():
    t = "fuzz_device_model"
    write(t, "catalogue", '<?xml version="1.0" encoding="UTF-8"?>\n<DeviceModels>\n'
          '  <DeviceType name="Door" type="0">\n    <DeviceModel name="DS-210" value="21"/>\n  </DeviceType>\n'
          '  <DeviceType name="Indoor" type="2 monitors">\n    <DeviceModel name="IM-310" value="116"/>\n'
          '    <DeviceModel value="31"/>\n  </DeviceType>\n  <DeviceType type="x"/>\n</DeviceModels>\n')
    write(t, "other-root", "<Models><DeviceType name='A' type='1'><DeviceModel name='B' value='2'/></DeviceType></Models>")


def workbook_parts(rows, shared):
    workbook = ('<?xml version="1.0" encoding="UTF-8"?><workbook xmlns:r="r"><sheets>'
                '<sheet name="Sheet1" sheetId="1" r:id="rId1"/></sheets></workbook>')
    rels = ('<?xml version="1.0" encoding="UTF-8"?><Relationships>'
            '<Relationship Id="rId1" Target="worksheets/sheet1.xml"/></Relationships>')
    sst = "<sst>" + "".join("<si><t>%s</t></si>" % s for s in shared) + "</sst>"
    sheet = "<worksheet><sheetData>" + "".join(rows) + "</sheetData></worksheet>"
    return [("xl/workbook.xml", workbook), ("xl/_rels/workbook.xml.rels", rels),
            ("xl/sharedStrings.xml", sst), ("xl/worksheets/sheet1.xml", sheet)]


def workbooks():
    t = "fuzz_workbook"
    rows = ['<row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1" t="s"><v>1</v></c></row>',
            '<row r="3"><c r="C3" t="inlineStr"><is><t>Door_x000D_ 2</t></is></c><c><v>42</v></c></row>']
    parts = workbook_parts(rows, ["Key", "Value &amp; more"])
    # First byte even: the parts, NUL-separated, packed by the target.
    write(t, "parts", b"\0" + b"\0".join(p[1].encode() for p in parts))
    # First byte odd: the file itself.
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_STORED) as z:
        for name, text in parts:
            z.writestr(name, text)
    write(t, "file-stored", b"\1" + buf.getvalue())
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
        for name, text in workbook_parts(['<row><c t="s"><v>7</v></c></row>'], ["only"]):
            z.writestr(name, text)
    write(t, "file-deflated-bad-index", b"\1" + buf.getvalue())


def autop_lines():
    t = "fuzz_autop_lines"
    write(t, "typed", "Network.IP=10.0.0.5\r\nConfig.Url=tftp://10.0.0.1:69/Download/ConfigUrl/G/a.cfg\r\n"
          "Account1.Password=a=b\n\n=lead\nnokey\n")
    write(t, "many", "".join("Key%d.Value=%d\n" % (i, i) for i in range(40)) + "Long=" + "x" * 200 + "\n")


def main():
    frames()
    sealed_bodies()
    tftp_requests()
    pool_csv()
    language_files()
    device_models()
    workbooks()
    autop_lines()
    return 0


if __name__ == "__main__":
    sys.exit(main())
