// The enumerations that the whole expression language shares: the kind of a
// node, its operator or function and what a parse allows; the optimiser's
// rating is the cursor's (TOptimizeLevel).
//
// Every enumeration is one byte. The ordinals of TExpTokenType and
// TExpOperator travel in packed trees and are compared by range in the
// verifier, optimiser and evaluator (3..8 the comparisons, 21..27 and 109 the
// aggregates, 51..60 the EXTRACT parts), so their order is fixed.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "engine/cursor/read/optimize_level.h"

namespace kolvex {

enum TExpTokenType : uint8_t {
  etNULL = 0,       // no kind (fresh node)
  etUNARY = 1,      // NOT, unary minus and plus; operand in the left link
  etBINARY = 2,     // AND, OR, comparisons, arithmetic; operands left and right
  etCOMPARE = 3,    // field against constant with partial length and case flag
  etEXTBINARY = 4,  // BETWEEN, LIKE, IN and their NOT forms; operands in the arguments
  etFIELD = 5,      // a column, `*`, or a sub-select
  etCONST = 6,      // a literal, NULL or a parameter placeholder
  etTUPLE = 7,      // a value list
  etFUNC = 8,       // a function, aggregate, CASE and its two parts; arguments in the list
};
inline constexpr int kExpTokenTypeCount = 9;

// Token-type codes of remote engines of version 4.05 and older, for the types
// they number differently; etNULL to etCOMPARE keep their codes.
inline constexpr uint8_t kOldExtBinaryCode = 12;
inline constexpr uint8_t kOldFieldCode = 4;
inline constexpr uint8_t kOldConstCode = 5;
inline constexpr uint8_t kOldTupleCode = 6;
inline constexpr uint8_t kOldFuncCode = 10;

// Whether a stored token-type code belongs to the current or the older
// numbering; packed trees carry either.
constexpr bool IsPackedTokenTypeCode(uint8_t Code) {
  return Code < kExpTokenTypeCount || Code == kOldExtBinaryCode || Code == kOldFuncCode;
}

// A set of token types: bit n stands for the type of ordinal n.
using TExpTokenTypeSet = uint16_t;
constexpr TExpTokenTypeSet ExpTokenTypeBit(TExpTokenType Type) {
  return static_cast<TExpTokenTypeSet>(1u << Type);
}

enum TExpOperator : uint8_t {
  eoNOTDEFINED = 0,
  eoISBLANK = 1,
  eoNOTBLANK = 2,
  eoEQ = 3,
  eoNE = 4,
  eoGT = 5,
  eoLT = 6,
  eoGE = 7,
  eoLE = 8,
  eoNOT = 9,
  eoAND = 10,
  eoOR = 11,
  eoTUPLE = 12,
  eoFIELD = 13,
  eoCONST = 14,
  eoMINUS = 15,
  eoPLUS = 16,
  eoADD = 17,
  eoSUB = 18,
  eoMUL = 19,
  eoDIV = 20,
  eoSUM = 21,
  eoRUNSUM = 22,
  eoCOUNT = 23,
  eoMIN = 24,
  eoMAX = 25,
  eoAVG = 26,
  eoSTDDEV = 27,
  eoLIKE = 28,
  eoIN = 29,
  eoSUBIN = 30,
  eoUPPER = 31,
  eoLOWER = 32,
  eoBETWEEN = 33,
  eoNOTBETWEEN = 34,
  eoNOTLIKE = 35,
  eoNOTIN = 36,
  eoNOTSUBIN = 37,
  eoSUBSTRING = 38,
  eoREPLACE = 39,
  eoPOS = 40,
  eoOCCURS = 41,
  eoTRIMLEADING = 42,
  eoTRIMTRAILING = 43,
  eoTRIMBOTH = 44,
  eoLENGTH = 45,
  eoLEFT = 46,
  eoRIGHT = 47,
  eoREPEAT = 48,
  eoCONCAT = 49,
  eoCAST = 50,
  eoEXTRACTYEAR = 51,
  eoEXTRACTMONTH = 52,
  eoEXTRACTWEEK = 53,
  eoEXTRACTDAY = 54,
  eoEXTRACTDAYOFWEEK = 55,
  eoEXTRACTDAYOFYEAR = 56,
  eoEXTRACTHOUR = 57,
  eoEXTRACTMINUTE = 58,
  eoEXTRACTSECOND = 59,
  eoEXTRACTMSECOND = 60,
  eoMSECSYEARS = 61,
  eoMSECSDAYS = 62,
  eoMSECSHOURS = 63,
  eoMSECSMINS = 64,
  eoMSECSSECS = 65,
  eoMSECSMSECS = 66,
  eoIF = 67,
  eoCOALESCE = 68,
  eoIFNULL = 69,
  eoABS = 70,
  eoROUND = 71,
  eoMOD = 72,
  eoACOS = 73,
  eoASIN = 74,
  eoATAN = 75,
  eoATAN2 = 76,
  eoCEILING = 77,
  eoCOS = 78,
  eoCOT = 79,
  eoDEGREES = 80,
  eoEXP = 81,
  eoFLOOR = 82,
  eoLOG = 83,
  eoLOG10 = 84,
  eoPI = 85,
  eoPOWER = 86,
  eoRADIANS = 87,
  eoRAND = 88,
  eoSIGN = 89,
  eoSIN = 90,
  eoSQRT = 91,
  eoTAN = 92,
  eoTRUNCATE = 93,
  eoTEXTSEARCH = 94,
  eoTEXTOCCURS = 95,
  eoLASTAUTOINC = 96,
  eoIDENTCURRENT = 97,
  eoCUSTOMFUNC = 98,
  eoCURDATE = 99,
  eoCURTIME = 100,
  eoCURTIMESTAMP = 101,
  eoCURGUID = 102,
  eoSUBEXISTS = 103,
  eoNOTSUBEXISTS = 104,
  eoNULLIF = 105,
  eoCASE = 106,
  eoCASEOPTION = 107,
  eoCASERESULT = 108,
  eoLIST = 109,
};
inline constexpr int kExpOperatorCount = 110;

enum TParseModifiers : uint8_t {
  pmAllowAggregates = 0,
  pmAllowAllFields = 1,
  pmAllowExtPredicates = 2,
  pmAllowParameters = 3,
  pmAllowSubSelects = 4,
  pmAllowTableQualifier = 5,
};

// A set of parse modifiers: bit n stands for the modifier of ordinal n.
class TParseOptions {
 public:
  constexpr TParseOptions() = default;
  constexpr TParseOptions(std::initializer_list<TParseModifiers> Members) {
    for (TParseModifiers Member : Members) Bits |= Bit(Member);
  }

  constexpr bool Contains(TParseModifiers Member) const { return (Bits & Bit(Member)) != 0; }
  constexpr TParseOptions With(TParseModifiers Member) const {
    return FromBits(static_cast<uint8_t>(Bits | Bit(Member)));
  }
  constexpr TParseOptions Without(TParseModifiers Member) const {
    return FromBits(static_cast<uint8_t>(Bits & ~Bit(Member)));
  }
  constexpr bool operator==(const TParseOptions&) const = default;

  uint8_t Bits = 0;

 private:
  static constexpr uint8_t Bit(TParseModifiers Member) {
    return static_cast<uint8_t>(1u << Member);
  }
  static constexpr TParseOptions FromBits(uint8_t Value) {
    TParseOptions Options;
    Options.Bits = Value;
    return Options;
  }
};

}  // namespace kolvex
