// The texts of SQL: literals and quotes, and the SQL names of data types.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kolvex {

// ---- SQL literals and quotes -----------------------------------------------

// S as an SQL string literal: in single quotes with every quote doubled, and
// every character below code 32 written outside the quotes as +#code+, so
// "A" CR LF becomes 'A'+#13+''+#10+''.
std::string QuotedSQLStr(std::string_view S);
// S with each pair of QuoteChar characters made one, pairs taken from the
// end. A QuoteChar other than '"' and '\'' undoubles pairs of either quote.
std::string UndoubleQuotes(char QuoteChar, std::string_view S);

// ---- Data type texts -------------------------------------------------------

// The SQL type of a field from its type, subtype, DataSize and decimals:
// "VARCHAR(20)", "WIDECHAR(20)" (the declared length in characters, though a
// wide string takes two bytes a character), "DECIMAL(0,2)", ...; empty for a
// type without an SQL name.
std::string DataTypeToSQLStr(uint8_t DataType, uint8_t SubType, int32_t Size, int32_t Decimals);

}  // namespace kolvex
