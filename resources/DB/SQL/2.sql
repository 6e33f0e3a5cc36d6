-- Schema version 2: one row per MAC. Rows a second writer added for a device
-- already stored are folded into its newest row (the highest ID), and a unique
-- index keeps any later duplicate out.
DELETE FROM Devices WHERE ID NOT IN (SELECT MAX(ID) FROM Devices GROUP BY MAC);


CREATE UNIQUE INDEX IF NOT EXISTS DevicesByUniqueMac ON Devices(MAC);


-- The unique index serves every look-up by MAC the plain one served.
DROP INDEX IF EXISTS DevicesByMac;


INSERT OR REPLACE INTO SystemSetting(Key, Value) VALUES('DBVersion', '2');


