#!/usr/bin/env bash
# The language check on a small made-up tree: a text of each kind the check
# reads, a language file lacking some of them, then the same file completed.
set -euo pipefail
check="$(cd "$(dirname "$0")" && pwd)/language_check.py"
root=$(mktemp -d /tmp/torvane-langcheck-XXXXXX)
trap 'rm -rf "$root"' EXIT
mkdir -p "$root/win" "$root/resources/Language" "$root/resources/config" "$root/tests" "$root/build"
cat >"$root/win/Some.ui" <<'UI'
<ui version="4.0"><widget class="QDialog" name="Some">
 <property name="windowTitle"><string>Title a=b</string></property>
 <widget class="QLabel" name="l"><property name="text_format" stdset="0"><string>Count: $1$</string></property></widget>
 <widget class="QLabel" name="n"><property name="text"><string notr="true">&gt;|</string></property></widget>
</widget></ui>
UI
cat >"$root/win/Some.cpp" <<'CPP'
void F() {
    label->setText(Tr("Plain text"));
    const char* s = UiText("Two lines\n"
                           "joined");
    ShowMessageBox(this, kMessageTitle, "Are you sure?", MB_TYPE_YESNO);
    ShowMessage("Delete the node?", kConfirmCaption, 4);
    Tr(variable);
}
CPP
echo 'void T() { Tr("Only in a test"); }' >"$root/tests/T.cpp"
echo 'void B() { Tr("Only in a build tree"); }' >"$root/build/B.cpp"
echo '<DeviceModelConfig><DeviceType name="Door Phone" type="0"/></DeviceModelConfig>' >"$root/resources/config/DeviceModel.xml"
printf '# English\n' >"$root/resources/Language/English.txt"
printf 'Title a\\=b=Titel a\\=b\nPlain text=Klartext\nAre you sure?=\n' >"$root/resources/Language/Deutsch.txt"

listed=$(/usr/bin/python3 "$check" "$root" --list)
expected=$(printf '%s\n' 'Title a\=b' 'Count: $1$' 'Plain text' 'Two lines\njoined' 'Are you sure?' 'Delete the node?' 'Door Phone')
[ "$listed" = "$expected" ] || { echo "listed:"; echo "$listed"; echo "expected:"; echo "$expected"; exit 1; }

if out=$(/usr/bin/python3 "$check" "$root"); then echo "an incomplete file passed: $out"; exit 1; fi
for text in 'Count: $1$' 'Two lines\njoined' 'Are you sure?' 'Delete the node?' 'Door Phone'; do
    grep -qF "\"$text\"" <<<"$out" || { echo "not reported: $text"; echo "$out"; exit 1; }
done
grep -qF '"Plain text"' <<<"$out" && { echo "reported a translated text"; exit 1; }

/usr/bin/python3 "$check" "$root" --missing Deutsch | sed 's/=$/=x/' >>"$root/resources/Language/Deutsch.txt"
/usr/bin/python3 "$check" "$root" >/dev/null || { echo "the completed file failed"; exit 1; }
echo "language check test: ok"
