// What a find form asks of the database: the number of parts a count
// statement finds, and the lowest and highest value of one column over the
// parts a range statement finds.
//
// The statements arrive as lines, already assembled (base line, criteria,
// "order by"); each is one table, ordered by an indexed column. Errors of
// the engine (a statement it rejects) propagate out of both calls.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kestrova {

// The first and the last row of a range statement's result, in its order.
// A row whose column is NULL gives no value; no row at all gives HasRows
// false and neither value.
struct TColumnEnds {
  bool HasRows = false;
  std::optional<long double> First;
  std::optional<long double> Last;
};

class TFindQueries {
 public:
  virtual ~TFindQueries() = default;
  // Runs the count statement; the number of rows it finds.
  virtual int32_t OpenCount(const std::vector<std::string>& Lines) = 0;
  // Runs a range statement ordered by Column; its first and last value.
  virtual TColumnEnds OpenRange(const std::vector<std::string>& Lines,
                                const std::string& Column) = 0;
};

}  // namespace kestrova
