/*
 * Lets several items with one name act as a single parameter, and moves the list to and from SQL
 * text, streams and two binary forms. The first item with a name holds the type and value, and
 * later ones reach it through Reference. ParseSQL creates the items, their values are set
 * afterwards, and GetParamDefinitions passes the holders on to BuildParamImages.
 * SetParamDefinitions and ReadData work the other way and replace the whole list, from engine
 * definitions or from stored bytes.
 */
#include "engine/components/params/kolvex_params.h"

#include <cstring>
#include <exception>
#include <utility>
#include <vector>

#include "platform/dataset/errors.h"
#include "platform/dataset/field.h"
#include "platform/dataset/streams.h"
#include "platform/dataset/string_list.h"

namespace kolvex {

// ---- TKolvexParam ----------------------------------------------------------

TKolvexParam::TKolvexParam(TKolvexParams* Collection) : TParam(Collection) {}

// Delegates to the const overload so that both follow one lookup; the cast removes only the const
// that as_const added.
TKolvexParam& TKolvexParam::Reference() {
  return const_cast<TKolvexParam&>(std::as_const(*this).Reference());
}

const TKolvexParam& TKolvexParam::Reference() const {
  const auto* params = static_cast<const TKolvexParams*>(Collection());
  if (params == nullptr || Name().empty()) return *this;
  // With items "A", "b" and "a", the third item gets the first one here, while the first finds
  // itself.
  const TKolvexParam* first = params->FindParam(Name());
  return first != nullptr ? *first : *this;
}

namespace {

// The kind of value a parameter of FieldType holds; Unassigned for a type
// that holds none.
TVarKind VarKindOfParamType(TFieldType FieldType) {
  switch (FieldType) {
    case ftSmallint: return TVarKind::SmallInt;
    case ftInteger:
    case ftWord:
    case ftAutoInc: return TVarKind::Integer;
    case ftLargeint: return TVarKind::LargeInt;
    case ftFloat: return TVarKind::Double;
    case ftCurrency:
    case ftBCD: return TVarKind::Currency;
    case ftDate:
    case ftTime:
    case ftDateTime: return TVarKind::Date;
    case ftBoolean: return TVarKind::Boolean;
    case ftString:
    case ftFixedChar:
    case ftWideString:
    case ftGuid: return TVarKind::String;
    default:
      // The range test relies on ftBlob to ftTypedBinary being adjacent in TFieldType.
      return FieldType >= ftBlob && FieldType <= ftTypedBinary ? TVarKind::String
                                                                : TVarKind::Unassigned;
  }
}

}  // namespace

void TKolvexParam::SetDataType(TFieldType Value) {
  TKolvexParam& reference = Reference();
  const TComponent* owner = Collection() != nullptr ? Collection()->GetOwner() : nullptr;
  // Copied before the type changes, because that change clears the value. The TParam:: prefix
  // matters on the next line: without it SetDataType would call itself without end.
  const Variant value = reference.TParam::Value();
  reference.TParam::SetDataType(Value);
  if (owner == nullptr || !owner->IsDesigning() || value.IsNullOrEmpty()) return;
  const TVarKind kind = VarKindOfParamType(Value);
  if (kind == TVarKind::Unassigned) return;
  // Storing the converted value also sets Bound, so the flag is kept here and put back at the end,
  // whether the conversion worked or not.
  const bool bound = reference.Bound();
  try {
    reference.TParam::SetValue(value.ConvertTo(kind));
  } catch (const std::exception&) {
    reference.TParam::Clear();
  }
  reference.SetBound(bound);
}

void TKolvexParam::Assign(const TPersistent& Source) {
  if (const auto* param = dynamic_cast<const TKolvexParam*>(&Source)) {
    TParam::Assign(param->Reference());
    // Set after the base copy, so that the source's own spelling stays; its reference may spell
    // the name in another letter case.
    SetName(param->Name());
    return;
  }
  if (const auto* lines = dynamic_cast<const TStringList*>(&Source)) {
    SetAsMemo(lines->Text());
    return;
  }
  TParam::Assign(Source);
}

void TKolvexParam::LoadFromStream(TStream& Stream, TFieldType BlobType) {
  std::string bytes(static_cast<std::size_t>(Stream.Size()), '\0');
  Stream.SetPosition(0);
  Stream.ReadBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  // The type has to come before the value: changing the type clears the value, and a value stored
  // under an unknown type would choose the type itself.
  SetDataType(BlobType);
  SetValue(Variant(std::move(bytes)));
}

void TKolvexParam::SaveToStream(TStream& Stream) const {
  const std::string bytes = AsString();
  Stream.SetPosition(0);
  Stream.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
}

void TKolvexParam::LoadFromFile(const std::string& FileName, TFieldType BlobType) {
  TFileStream file(FileName, TFileMode::fmOpenRead);
  LoadFromStream(file, BlobType);
}

void TKolvexParam::SaveToFile(const std::string& FileName) const {
  TFileStream file(FileName, TFileMode::fmCreate);
  SaveToStream(file);
}

std::string TKolvexParam::DisplayName() const {
  return Name().empty() ? "TKolvexParam" : Name();
}

// ---- TKolvexParams ---------------------------------------------------------

TKolvexParam* TKolvexParams::Items(int Index) const { return &Param(Index)->Reference(); }

// The downcasts here and in the two finders need a collection that holds only TKolvexParam items,
// which is what the overridden AddParam creates.
TKolvexParam* TKolvexParams::CreateParam(TFieldType FldType, const std::string& ParamName) {
  return static_cast<TKolvexParam*>(TParams::CreateParam(FldType, ParamName));
}

TKolvexParam* TKolvexParams::FindParam(const std::string& Name) const {
  return static_cast<TKolvexParam*>(TParams::FindParam(Name));
}

TKolvexParam* TKolvexParams::ParamByName(const std::string& Name) const {
  return static_cast<TKolvexParam*>(TParams::ParamByName(Name));
}

void TKolvexParams::ParseSQL(const std::string& SQL, TSQLTextPosition& Position,
                             int32_t& LastLine, int32_t& LastColumn, bool CreateParams,
                             std::string& Result) {
  // Cleared before the scan, so an exception from the parser leaves an empty collection, not the
  // parameters of the previous statement.
  if (CreateParams) Clear();
  TParsedStatement statement = ParseSQLStatement(SQL, Position);
  LastLine = statement.FirstLine;
  LastColumn = statement.FirstColumn;
  // Written only after the scan has finished with SQL, so Result and SQL may be the same string.
  Result = std::move(statement.Text);
  if (!CreateParams) return;
  BeginUpdate();
  try {
    // "select :a, :b, :a" gives three items named a, b and a, one for each "?", so item positions
    // match marker positions. Both ways out of the loop call EndUpdate, which keeps it paired with
    // BeginUpdate.
    for (const std::string& name : statement.ParamNames) AddParam()->SetName(name);
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

TParamImages TKolvexParams::GetParamDefinitions() const {
  std::vector<const TParam*> references;
  // Items(i) gives the holder, so for a, b, a the list is first, second, first: three definitions,
  // the last repeating the value of a.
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
    // Nothing is reserved from count, so a count larger than the data holds fails at the first
    // missing byte. Bytes after the last item are ignored.
    for (uint32_t i = 0; i < count; ++i) ReadItem(*Params.AddParam());
  }

 private:
  [[noreturn]] static void RaiseInvalid() { DatabaseError("Invalid parameter data"); }

  std::span<const uint8_t> Take(std::size_t Size) {
    // FPos never exceeds the data size, so the subtraction cannot wrap, whereas FPos + Size could
    // for a very large Size.
    if (Size > FData.size() - FPos) RaiseInvalid();
    const std::span<const uint8_t> bytes = FData.subspan(FPos, Size);
    FPos += Size;
    return bytes;
  }
  uint8_t Byte() { return Take(1)[0]; }
  uint32_t Unsigned32() {
    const std::span<const uint8_t> bytes = Take(4);
    // Each byte is widened before its shift, so the top one cannot run into the sign bit of an
    // int. The bytes 05 01 00 00 give 5 + 256 = 261.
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
    // Checked before the cast, so only numbers up to the last accepted type reach SetDataType.
    if (type > ftFMTBcd) RaiseInvalid();
    Param.SetDataType(static_cast<TFieldType>(type));
    // An ftUnknown item has neither size nor value, so an unnamed one takes 7 bytes: four for the
    // name length, then type, null flag and Bound.
    if (type != ftUnknown) {
      const std::span<const uint8_t> value = Take(Length());
      // BLOB values are stored as their bytes, never as a reference.
      if (IsBlobParamType(static_cast<TFieldType>(type))) {
        Param.SetValue(Variant(std::string(value.begin(), value.end())));
      } else {
        // A size too small for a fixed-width type raises the image reader's own error, which names
        // the parameter.
        ReadParamImage(Param, value.data(), value.size());
      }
    }
    if (Byte() != 0) Param.SetValue(Variant::Null());
    // Comes last because storing a value or NULL above also changes Bound.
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
    // Drops the items read before the failure, so a caller never sees half a list.
    Clear();
    throw;
  }
}

}  // namespace kolvex
