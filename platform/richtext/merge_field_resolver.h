// What a document's merge fields are filled from. Kept free of Qt so that
// the program's resolver stays a plain class its tests drive directly.
#pragma once

#include <string>

namespace kestrova {

class TMergeFieldResolver {
 public:
  virtual ~TMergeFieldResolver() = default;
  // The text that field FieldName shows, both in Windows-1252. An exception
  // ends the merge; fields filled before it keep their text.
  virtual std::string ResolveMergeField(const std::string& FieldName) = 0;
};

}  // namespace kestrova
