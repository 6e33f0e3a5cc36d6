-- The demo lab's sample catalogue: a root per device type, directories, leaf
-- directories with groups, and items of every kind (selection, input, pool,
-- file) on keys the simulated devices keep. Loaded by scripts/demo.sh into a
-- demo home whose catalogue is empty; a shipped home starts empty.
BEGIN;
INSERT INTO Catalog (ID, Name, ParentID, LeafNode, Type, Desc) VALUES
 (1, 'Indoor', 0, 0, 2, 'Indoor monitors'),
 (2, 'Account', 1, 0, 2, ''),
 (3, 'SIP Account 1', 2, 1, 2, ''),
 (4, 'Audio', 1, 0, 2, ''),
 (5, 'Ringing', 4, 1, 2, ''),
 (6, 'Door', 0, 0, 0, 'Door stations'),
 (7, 'Door', 6, 0, 0, ''),
 (8, 'Lock and voice', 7, 1, 0, ''),
 (9, 'Video Phone', 0, 0, 3, 'Video phones'),
 (10, 'Phone', 9, 0, 3, ''),
 (11, 'Display', 10, 1, 3, ''),
 (12, 'Access Control', 0, 0, 50, 'Access-control units'),
 (13, 'Access', 12, 0, 50, ''),
 (14, 'Card reader', 13, 1, 50, '');
INSERT INTO GroupInfo (ID, Name, CatalogID, Type, Desc) VALUES
 (1, 'Registration', 3, 2, 'SIP account of the flat'),
 (2, 'Tones', 5, 2, ''),
 (3, 'Volume', 5, 2, ''),
 (4, 'Relay', 8, 0, ''),
 (5, 'Announcements', 8, 0, ''),
 (6, 'Screen', 11, 3, ''),
 (7, 'Cards', 14, 50, '');
INSERT INTO ItemInfo (ID, Name, ItemCmd1, ItemCmd2, ItemValue, CatalogID, GroupID, ItemType, Type, ItemIndex, DescInfo) VALUES
 (1, 'Account enabled', 'Config.Account1.GENERAL.Enable', '', '1', 3, 1, 0, 2, 1, 'Turns the SIP account on or off'),
 (2, 'DisplayName', 'Config.Account1.GENERAL.DisplayName', 'Config.Account1.GENERAL.Label', '', 3, 1, 2, 2, 2, 'Name shown to callers, from the address pool'),
 (3, 'UserName', 'Config.Account1.GENERAL.UserName', 'Config.Account1.GENERAL.AuthName', '', 3, 1, 2, 2, 3, 'SIP user, from the address pool'),
 (4, 'Password', 'Config.Account1.GENERAL.Pwd', '', '', 3, 1, 2, 2, 4, 'SIP password, from the address pool'),
 (5, 'SIP server', 'Config.Account1.SIP.Server', '', 'sip.site.lan', 3, 1, 1, 2, 5, 'Registrar host name or address'),
 (6, 'SIP port', 'Config.Account1.SIP.Port', '', '5060', 3, 1, 1, 2, 6, ''),
 (7, 'Transport', 'Config.Account1.SIP.Transport', '', '0', 3, 1, 0, 2, 7, ''),
 (8, 'Ring tone', 'Config.Settings.RING.Tone', '', '2', 5, 2, 0, 2, 1, ''),
 (9, 'Ring tone file', 'Config.Settings.RING.Url', '', '', 5, 2, 3, 2, 2, 'A tone file the monitor fetches over TFTP'),
 (10, 'Ring volume', 'Config.Settings.RING.Volume', '', '8', 5, 3, 1, 2, 1, '0 to 15'),
 (11, 'Talk volume', 'Config.Settings.TALK.Volume', '', '10', 5, 3, 1, 2, 2, '0 to 15'),
 (12, 'Unlock time', 'Config.DoorSetting.RELAY.HoldTime', '', '5', 8, 4, 1, 0, 1, 'Seconds the lock stays open'),
 (13, 'Relay mode', 'Config.DoorSetting.RELAY.Mode', '', '0', 8, 4, 0, 0, 2, ''),
 (14, 'UserName', 'Config.Account1.GENERAL.UserName', '', '', 8, 4, 2, 0, 3, 'SIP user, from the address pool'),
 (15, 'Welcome message', 'Config.DoorSetting.VOICE.Url', '', '', 8, 5, 3, 0, 1, 'An audio file the door station fetches'),
 (16, 'Announcement volume', 'Config.DoorSetting.VOICE.Volume', '', '6', 8, 5, 1, 0, 2, ''),
 (17, 'Backlight', 'Config.Settings.LCD.Backlight', '', '70', 11, 6, 1, 3, 1, 'Percent'),
 (18, 'Screen saver', 'Config.Settings.LCD.ScreenSaver', '', '1', 11, 6, 0, 3, 2, ''),
 (19, 'DisplayName', 'Config.Account1.GENERAL.DisplayName', '', '', 11, 6, 2, 3, 3, 'From the address pool'),
 (20, 'Card format', 'Config.DoorSetting.CARD.Format', '', '1', 14, 7, 0, 50, 1, ''),
 (21, 'Alarm timeout', 'Config.DoorSetting.ALARM.Timeout', '', '30', 14, 7, 1, 50, 2, 'Seconds');
INSERT INTO OptionInfo (Name, CatalogID, GroupID, ItemID, Value, Type, Desc) VALUES
 ('Enabled', 3, 1, 1, '1', 2, ''), ('Disabled', 3, 1, 1, '0', 2, ''),
 ('UDP', 3, 1, 7, '0', 2, ''), ('TCP', 3, 1, 7, '1', 2, ''), ('TLS', 3, 1, 7, '2', 2, ''),
 ('Classic', 5, 2, 8, '1', 2, ''), ('Chime', 5, 2, 8, '2', 2, ''), ('Bell', 5, 2, 8, '3', 2, ''),
 ('Monostable', 8, 4, 13, '0', 0, ''), ('Bistable', 8, 4, 13, '1', 0, ''),
 ('Off', 11, 6, 18, '0', 3, ''), ('After 1 minute', 11, 6, 18, '1', 3, ''), ('After 5 minutes', 11, 6, 18, '5', 3, ''),
 ('Wiegand 26', 14, 7, 20, '1', 50, ''), ('Wiegand 34', 14, 7, 20, '2', 50, '');
COMMIT;
