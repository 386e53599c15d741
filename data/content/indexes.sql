-- Secondary indexes, built once the rows are in: the topic tree's walk
-- and look-ups, the template look-up, and, on each component table, the
-- part number and every column that a find form's criterion or value range
-- names, so that counts and ranges can run over index scans.

CREATE INDEX TopicsParentOrder ON Topics (TopicParentId, DisplayOrder);
CREATE INDEX TopicsTitle ON Topics (TopicTitle);
CREATE INDEX TemplatesName ON Templates (TemplateName);
CREATE INDEX MergedCompName ON Merged (CompName);

CREATE INDEX OpAmpsCompName ON OpAmps (CompName);
CREATE INDEX OpAmpsVccMin ON OpAmps (VccMin);
CREATE INDEX OpAmpsVccMax ON OpAmps (VccMax);
CREATE INDEX OpAmpsVinMin ON OpAmps (VinMin);
CREATE INDEX OpAmpsVinMax ON OpAmps (VinMax);
CREATE INDEX OpAmpsVoutMin ON OpAmps (VoutMin);
CREATE INDEX OpAmpsVoutMax ON OpAmps (VoutMax);
CREATE INDEX OpAmpsVos ON OpAmps (Vos);
CREATE INDEX OpAmpsIbStd ON OpAmps (IbStd);
CREATE INDEX OpAmpsIc ON OpAmps (Ic);
CREATE INDEX OpAmpsIo ON OpAmps (Io);
CREATE INDEX OpAmpsGain ON OpAmps (Gain);
CREATE INDEX OpAmpsPrice ON OpAmps (Price);
CREATE INDEX OpAmpsSR ON OpAmps (SR);
CREATE INDEX OpAmpsBW ON OpAmps (BW);
CREATE INDEX OpAmpsVn ON OpAmps (Vn);
CREATE INDEX OpAmpsCn ON OpAmps (Cn);
CREATE INDEX OpAmpsDiffGain ON OpAmps (DiffGain);
CREATE INDEX OpAmpsDiffPhase ON OpAmps (DiffPhase);
CREATE INDEX OpAmpsRRInput ON OpAmps (RRInput);
CREATE INDEX OpAmpsRROutput ON OpAmps (RROutput);
CREATE INDEX OpAmpsTcVos ON OpAmps (TcVos);
CREATE INDEX OpAmpsTmin ON OpAmps (Tmin);
CREATE INDEX OpAmpsTmax ON OpAmps (Tmax);

CREATE INDEX ComparatorsCompName ON Comparators (CompName);
CREATE INDEX ComparatorsVccMin ON Comparators (VccMin);
CREATE INDEX ComparatorsVccMax ON Comparators (VccMax);
CREATE INDEX ComparatorsVinMin ON Comparators (VinMin);
CREATE INDEX ComparatorsVinMax ON Comparators (VinMax);
CREATE INDEX ComparatorsVoutMin ON Comparators (VoutMin);
CREATE INDEX ComparatorsVoutMax ON Comparators (VoutMax);
CREATE INDEX ComparatorsVos ON Comparators (Vos);
CREATE INDEX ComparatorsIbStd ON Comparators (IbStd);
CREATE INDEX ComparatorsIc ON Comparators (Ic);
CREATE INDEX ComparatorsIo ON Comparators (Io);
CREATE INDEX ComparatorsGain ON Comparators (Gain);
CREATE INDEX ComparatorsPrice ON Comparators (Price);
CREATE INDEX ComparatorsTPHL ON Comparators (TPHL);
CREATE INDEX ComparatorsTPLH ON Comparators (TPLH);
CREATE INDEX ComparatorsTrise ON Comparators (Trise);
CREATE INDEX ComparatorsTfall ON Comparators (Tfall);
CREATE INDEX ComparatorsSatVoltage ON Comparators (SatVoltage);
CREATE INDEX ComparatorsTmin ON Comparators (Tmin);
CREATE INDEX ComparatorsTmax ON Comparators (Tmax);
CREATE INDEX ComparatorsCn ON Comparators (Cn);
CREATE INDEX ComparatorsDiffGain ON Comparators (DiffGain);
CREATE INDEX ComparatorsDiffPhase ON Comparators (DiffPhase);

CREATE INDEX BuffersCompName ON Buffers (CompName);
CREATE INDEX BuffersVccMin ON Buffers (VccMin);
CREATE INDEX BuffersVccMax ON Buffers (VccMax);
CREATE INDEX BuffersVinMin ON Buffers (VinMin);
CREATE INDEX BuffersVinMax ON Buffers (VinMax);
CREATE INDEX BuffersVoutMin ON Buffers (VoutMin);
CREATE INDEX BuffersVoutMax ON Buffers (VoutMax);
CREATE INDEX BuffersVos ON Buffers (Vos);
CREATE INDEX BuffersIbStd ON Buffers (IbStd);
CREATE INDEX BuffersIc ON Buffers (Ic);
CREATE INDEX BuffersIo ON Buffers (Io);
CREATE INDEX BuffersGain ON Buffers (Gain);
CREATE INDEX BuffersPrice ON Buffers (Price);
CREATE INDEX BuffersSR ON Buffers (SR);
CREATE INDEX BuffersNeg3dBBW ON Buffers (Neg3dBBW);
CREATE INDEX BuffersVn ON Buffers (Vn);
CREATE INDEX BuffersCn ON Buffers (Cn);
CREATE INDEX BuffersDiffGain ON Buffers (DiffGain);
CREATE INDEX BuffersDiffPhase ON Buffers (DiffPhase);
CREATE INDEX BuffersRRInput ON Buffers (RRInput);
CREATE INDEX BuffersRROutput ON Buffers (RROutput);
