// A back end for the find forms' tests: records every statement it is
// asked to run and answers with canned counts and column ends.
#pragma once

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/search/find_base.h"
#include "app/search/find_queries.h"

namespace kestrova::search_test {

class TRecordingFindQueries : public TFindQueries {
 public:
  int32_t OpenCount(const std::vector<std::string>& Lines) override {
    if (bFail) throw std::runtime_error("statement refused");
    Counts.push_back(Lines);
    return CountAnswer;
  }
  TColumnEnds OpenRange(const std::vector<std::string>& Lines,
                        const std::string& Column) override {
    if (bFail) throw std::runtime_error("statement refused");
    Ranges.push_back(Lines);
    RangeColumns.push_back(Column);
    const auto found = Ends.find(Column);
    return found == Ends.end() ? TColumnEnds{} : found->second;
  }

  bool bFail = false;
  int32_t CountAnswer = 7;
  std::map<std::string, TColumnEnds> Ends;  // by column
  std::vector<std::vector<std::string>> Counts;
  std::vector<std::vector<std::string>> Ranges;
  std::vector<std::string> RangeColumns;
};

// A form over a recording back end, with the program state it writes.
template <class TForm>
struct TFormFixture {
  explicit TFormFixture(char DecimalSeparator = '.')
      : Form(TFindEnvironment{Queries, CompTable, CountCaption, DecimalSeparator}) {}

  // Counts the form's current criteria and returns the statement run.
  std::vector<std::string> Count() {
    Form.bFindParamsModified = true;
    Form.QueryComponents();
    return Queries.Counts.back();
  }

  TRecordingFindQueries Queries;
  std::string CompTable;
  std::string CountCaption = "0";
  TForm Form;
};

}  // namespace kestrova::search_test
