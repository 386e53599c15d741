/*
 * Keeps a statement's parameters so that those sharing a name share one value: Reference leads
 * from a parameter to the first of its name, and Items, Assign and GetParamDefinitions go through
 * it. ParseSQL fills the list from a statement's markers, GetParamDefinitions turns it into engine
 * images, SetParamDefinitions loads it from such images, and ReadData rebuilds it from a stored
 * byte form. Loading replaces the old list; ParseSQL does so only when asked to create parameters.
 */
#include "engine/components/kolvex_params.h"

#include <cstring>
#include <utility>
#include <vector>

#include "platform/dataset/errors.h"
#include "platform/dataset/field.h"
#include "platform/dataset/string_list.h"

namespace kolvex {

// ---- TKolvexParam ----------------------------------------------------------

TKolvexParam::TKolvexParam(TKolvexParams* Collection) : TParam(Collection) {}

TKolvexParam& TKolvexParam::Reference() {
  return const_cast<TKolvexParam&>(std::as_const(*this).Reference());
}

// A parameter outside a list, without a name or not found stands for itself. In a list x, y, x the
// third gives the first, and the first gives itself.
const TKolvexParam& TKolvexParam::Reference() const {
  const auto* params = static_cast<const TKolvexParams*>(Collection());
  if (params == nullptr || Name().empty()) return *this;
  const TKolvexParam* first = params->FindParam(Name());
  return first != nullptr ? *first : *this;
}

void TKolvexParam::Assign(const TPersistent& Source) {
  if (const auto* param = dynamic_cast<const TKolvexParam*>(&Source)) {
    // The value may be held by an earlier parameter of the same name, so it is copied from there;
    // SetName then keeps the source's own spelling.
    TParam::Assign(param->Reference());
    SetName(param->Name());
    return;
  }
  if (const auto* lines = dynamic_cast<const TStringList*>(&Source)) {
    SetAsMemo(lines->Text());
    return;
  }
  TParam::Assign(Source);
}

std::string TKolvexParam::DisplayName() const {
  return Name().empty() ? "TKolvexParam" : Name();
}

// ---- TKolvexParams ---------------------------------------------------------

TKolvexParam* TKolvexParams::Items(int Index) const { return &Param(Index)->Reference(); }

TKolvexParam* TKolvexParams::CreateParam(TFieldType FldType, const std::string& ParamName) {
  return static_cast<TKolvexParam*>(TParams::CreateParam(FldType, ParamName));
}

// The downcasts here hold only while every item of the list is a TKolvexParam. A null result stays
// null.
TKolvexParam* TKolvexParams::FindParam(const std::string& Name) const {
  return static_cast<TKolvexParam*>(TParams::FindParam(Name));
}

TKolvexParam* TKolvexParams::ParamByName(const std::string& Name) const {
  return static_cast<TKolvexParam*>(TParams::ParamByName(Name));
}

void TKolvexParams::ParseSQL(const std::string& SQL, TSQLTextPosition& Position,
                             int32_t& LastLine, int32_t& LastColumn, bool CreateParams,
                             std::string& Result) {
  if (CreateParams) Clear();
  TParsedStatement statement = ParseSQLStatement(SQL, Position);
  LastLine = statement.FirstLine;
  LastColumn = statement.FirstColumn;
  Result = std::move(statement.Text);
  if (!CreateParams) return;
  BeginUpdate();
  try {
    // Repeated names are added too: "a = :x or b = :x" gives two parameters named x, and Items
    // returns the first for both. EndUpdate has to run on failure as well, to match BeginUpdate.
    for (const std::string& name : statement.ParamNames) AddParam()->SetName(name);
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

TParamImages TKolvexParams::GetParamDefinitions() const {
  std::vector<const TParam*> references;
  // Goes through Items, so a repeated marker sends the value of the first one at its own position.
  for (int i = 0; i < Count(); ++i) references.push_back(Items(i));
  return BuildParamImages(references);
}

void TKolvexParams::SetParamDefinitions(std::span<const TFieldDefinition> Definitions,
                                        const uint8_t* ValueBuffer) {
  Clear();
  for (const TFieldDefinition& definition : Definitions) {
    LoadParamFromImage(*AddParam(), definition, ValueBuffer);
  }
}

namespace {

// Reads the stored parameter list field by field; every length is checked
// against what is left.
class TStoredParamsReader {
 public:
  explicit TStoredParamsReader(std::span<const uint8_t> Data) : FData(Data) {}

  void ReadInto(TKolvexParams& Params) {
    const uint32_t count = Unsigned32();
    // An item takes at least 7 bytes (name length 4, then type, null flag and bound flag), so a
    // count too large for the data ends in RaiseInvalid.
    for (uint32_t i = 0; i < count; ++i) ReadItem(*Params.AddParam());
  }

 private:
  [[noreturn]] static void RaiseInvalid() { DatabaseError("Invalid parameter data"); }

  std::span<const uint8_t> Take(std::size_t Size) {
    // FPos never passes the end, so this subtraction cannot wrap, whereas FPos + Size could.
    if (Size > FData.size() - FPos) RaiseInvalid();
    const std::span<const uint8_t> bytes = FData.subspan(FPos, Size);
    FPos += Size;
    return bytes;
  }
  uint8_t Byte() { return Take(1)[0]; }
  uint32_t Unsigned32() {
    // Lowest byte first: 01 02 00 00 reads as 1 + 2 * 256 = 513.
    const std::span<const uint8_t> bytes = Take(4);
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
  }
  // A 32-bit length, refused when negative as a signed value.
  std::size_t Length() {
    const uint32_t length = Unsigned32();
    if (length > INT32_MAX) RaiseInvalid();
    return length;
  }

  void ReadItem(TKolvexParam& Param) {
    const std::span<const uint8_t> name = Take(Length());
    Param.SetName(std::string(name.begin(), name.end()));
    const uint8_t type = Byte();
    if (type > ftFMTBcd) RaiseInvalid();
    Param.SetDataType(static_cast<TFieldType>(type));
    if (type != ftUnknown) {
      const std::span<const uint8_t> value = Take(Length());
      if (type >= ftBlob && type <= ftTypedBinary) {
        Param.SetValue(Variant(std::string(value.begin(), value.end())));
      } else {
        ReadParamImage(Param, value.data(), value.size());
      }
    }
    // The null flag comes after the value and overrides it.
    if (Byte() != 0) Param.SetValue(Variant::Null());
    Param.SetBound(Byte() != 0);
  }

  std::span<const uint8_t> FData;
  std::size_t FPos = 0;
};

}  // namespace

void TKolvexParams::ReadData(std::span<const uint8_t> Data) {
  Clear();
  try {
    TStoredParamsReader(Data).ReadInto(*this);
  } catch (...) {
    // A failure leaves an empty list, not a partly read one.
    Clear();
    throw;
  }
}

}  // namespace kolvex
