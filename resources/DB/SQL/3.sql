-- Schema version 3: the job history. Every job that sends to devices is a
-- row of Jobs while it runs and after; each device that ended it is a row of
-- JobDevices (its lines with their results, masked as shown to people).
-- JobResend keeps, only until the device succeeds or the job is pruned, what
-- is needed to send a device its part of the job again.
CREATE TABLE IF NOT EXISTS Jobs (ID INTEGER PRIMARY KEY AUTOINCREMENT, Kind TEXT NOT NULL DEFAULT '', Who TEXT NOT NULL DEFAULT '', Source TEXT NOT NULL DEFAULT '', Params TEXT NOT NULL DEFAULT '', ResendArgs TEXT NOT NULL DEFAULT '', StartTime INTEGER NOT NULL DEFAULT 0, EndTime INTEGER NOT NULL DEFAULT 0, State TEXT NOT NULL DEFAULT 'running', Pid INTEGER NOT NULL DEFAULT 0, PidStart TEXT NOT NULL DEFAULT '', BootId TEXT NOT NULL DEFAULT '', RetryOf INTEGER NOT NULL DEFAULT 0);


CREATE INDEX IF NOT EXISTS JobsByStart ON Jobs(StartTime);


CREATE TABLE IF NOT EXISTS JobDevices (ID INTEGER PRIMARY KEY AUTOINCREMENT, JobID INTEGER NOT NULL, MAC TEXT NOT NULL DEFAULT '', IP TEXT NOT NULL DEFAULT '', NewIP TEXT NOT NULL DEFAULT '', Status TEXT NOT NULL DEFAULT '', Ok INTEGER NOT NULL DEFAULT 0, EndTime INTEGER NOT NULL DEFAULT 0, Lines TEXT NOT NULL DEFAULT '');


CREATE INDEX IF NOT EXISTS JobDevicesByJob ON JobDevices(JobID, MAC);


CREATE TABLE IF NOT EXISTS JobResend (JobID INTEGER NOT NULL, MAC TEXT NOT NULL, IP TEXT NOT NULL DEFAULT '', NewIP TEXT NOT NULL DEFAULT '', Lines TEXT NOT NULL DEFAULT '', PRIMARY KEY(JobID, MAC));


INSERT OR REPLACE INTO SystemSetting(Key, Value) VALUES('DBVersion', '3');


