-- The tables of the parts database, as the program's data module declares
-- them, plus the FLOAT columns that the find forms' criteria and value
-- ranges name and the data module omits (after each table's own columns).
-- Indexes other than the primary keys are in indexes.sql: they are built
-- after the rows are in.

CREATE TABLE Topics (
  TopicId AUTOINC,
  TopicParentId INTEGER,
  TopicTitle VARCHAR(30),
  ContentType VARCHAR(1),
  ContentReference MEMO,
  DocumentId INTEGER,
  DisplayOrder SMALLINT,
  CompTable VARCHAR(20),
  Document BLOB,
  Hyperlink MEMO,
  SQLStatement MEMO,
  PRIMARY KEY (TopicId)
);

CREATE TABLE Documents (
  DocumentId AUTOINC,
  Document BLOB,
  Dummy VARCHAR(1),
  PRIMARY KEY (DocumentId)
);

CREATE TABLE Templates (
  TemplateId AUTOINC,
  TemplateName VARCHAR(30),
  CompTypeId INTEGER,
  Template BLOB,
  PRIMARY KEY (TemplateId)
);

CREATE TABLE CompTypes (
  CompTypeId AUTOINC,
  CompTypeName VARCHAR(30),
  CompTypeTable VARCHAR(30),
  PRIMARY KEY (CompTypeId)
);

CREATE TABLE OpAmps (
  CompId AUTOINC,
  CompName VARCHAR(20),
  CompDesc VARCHAR(100),
  CompProps VARCHAR(50),
  CompWebRef VARCHAR(80),
  CompCDRef VARCHAR(80),
  CompTemplate VARCHAR(30),
  FamilyName VARCHAR(20),
  DataSheet VARCHAR(30),
  TempRange VARCHAR(15),
  PartsCount VARCHAR(15),
  PackageType VARCHAR(15),
  PackageDesc VARCHAR(50),
  ORVDrawing VARCHAR(10),
  VccMin FLOAT,
  VccMax FLOAT,
  VinMin FLOAT,
  VinMax FLOAT,
  VoutMin FLOAT,
  VoutMax FLOAT,
  Vos FLOAT,
  IbStd FLOAT,
  Ib FLOAT,
  IbUnits VARCHAR(10),
  Ic FLOAT,
  Io FLOAT,
  Gain FLOAT,
  SR FLOAT,
  BW FLOAT,
  Vn FLOAT,
  Cn FLOAT,
  DiffGain FLOAT,
  DiffPhase FLOAT,
  SpiceModelAvail VARCHAR(3),
  UnityGainStable VARCHAR(3),
  RRInput VARCHAR(3),
  RROutput VARCHAR(3),
  FeedbackType VARCHAR(20),
  Notes MEMO,
  Price FLOAT,
  TcVos FLOAT,
  Tmin FLOAT,
  Tmax FLOAT,
  PRIMARY KEY (CompId)
);

CREATE TABLE Comparators (
  CompId AUTOINC,
  CompName VARCHAR(20),
  CompDesc VARCHAR(100),
  CompProps VARCHAR(50),
  CompWebRef VARCHAR(80),
  CompCDRef VARCHAR(80),
  CompTemplate VARCHAR(30),
  FamilyName VARCHAR(20),
  DataSheet VARCHAR(30),
  TempRange VARCHAR(15),
  PartsCount VARCHAR(15),
  PackageType VARCHAR(15),
  PackageDesc VARCHAR(50),
  ORVDrawing VARCHAR(10),
  VccMin FLOAT,
  VccMax FLOAT,
  VinMin FLOAT,
  VinMax FLOAT,
  VoutMin FLOAT,
  VoutMax FLOAT,
  Vos FLOAT,
  IbStd FLOAT,
  Ib FLOAT,
  IbUnits VARCHAR(10),
  Ic FLOAT,
  Io FLOAT,
  Gain FLOAT,
  SpiceModelAvail VARCHAR(3),
  TPHL FLOAT,
  TPLH FLOAT,
  Trise FLOAT,
  Tfall FLOAT,
  RRInput VARCHAR(3),
  Notes MEMO,
  Price FLOAT,
  SatVoltage FLOAT,
  Tmin FLOAT,
  Tmax FLOAT,
  Cn FLOAT,
  DiffGain FLOAT,
  DiffPhase FLOAT,
  PRIMARY KEY (CompId)
);

CREATE TABLE Buffers (
  CompId AUTOINC,
  CompName VARCHAR(20),
  CompDesc VARCHAR(100),
  CompProps VARCHAR(50),
  CompWebRef VARCHAR(80),
  CompCDRef VARCHAR(80),
  CompTemplate VARCHAR(30),
  FamilyName VARCHAR(20),
  DataSheet VARCHAR(30),
  TempRange VARCHAR(15),
  PartsCount VARCHAR(15),
  PackageType VARCHAR(15),
  PackageDesc VARCHAR(50),
  ORVDrawing VARCHAR(10),
  VccMin FLOAT,
  VccMax FLOAT,
  VinMin FLOAT,
  VinMax FLOAT,
  VoutMin FLOAT,
  VoutMax FLOAT,
  Vos FLOAT,
  IbStd FLOAT,
  Ib FLOAT,
  IbUnits VARCHAR(10),
  Ic FLOAT,
  Io FLOAT,
  Gain FLOAT,
  SR FLOAT,
  Neg3dBBW FLOAT,
  Vn FLOAT,
  Cn FLOAT,
  DiffGain FLOAT,
  DiffPhase FLOAT,
  SpiceModelAvail VARCHAR(3),
  UnityGainStable VARCHAR(3),
  RRInput VARCHAR(3),
  RROutput VARCHAR(3),
  Notes MEMO,
  Price FLOAT,
  PRIMARY KEY (CompId)
);

-- Refilled by each part-number search; both auto-increment columns take
-- the values the search assigns.
CREATE TABLE Merged (
  Id AUTOINC,
  CompId AUTOINC,
  CompName VARCHAR(20),
  CompDesc VARCHAR(80),
  CompTemplate VARCHAR(30),
  CompTableId INTEGER,
  PRIMARY KEY (Id)
);
