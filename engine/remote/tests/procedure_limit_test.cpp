// Server procedures keep at most 1,024 parameters and BLOB values each way:
// a call with more is refused before anything is sent, and a reply with
// more is refused after it is read, the connection staying usable.
#include <gtest/gtest.h>

#include "engine/core/table_file/parameter_list.h"
#include "engine/core/tests/raised_error.h"
#include "engine/remote/remote_link.h"
#include "engine/remote/request_codes.h"
#include "engine/remote/tests/script_peer.h"

namespace kolvex {
namespace {

using TLimitSide = testing::TScriptPeer::TSide;

TParameterList IntegerParameters(std::size_t Count) {
  TParameterList list;
  for (std::size_t i = 0; i < Count; ++i) {
    list.Definitions.push_back(MakeFieldDefinition(static_cast<uint16_t>(i + 1),
                                                   "P" + std::to_string(i), kDataTypeInteger,
                                                   0, 0, 4, static_cast<int32_t>(i * 5)));
  }
  list.RecordBuffer.assign(Count * 5, 0);
  return list;
}

TEST(ProcedureLimitTest, MoreThan1024ParametersAreRefusedEachWay) {
  testing::TScriptPeer peer;
  peer.Run([](TLimitSide& Side) {
    Side.Accept();
    Side.AcceptConnect();
    // The refused call never arrives: the first request is the full one.
    TFrameReader call = Side.ExpectRequest(REQUEST_PROCEDURE);
    EXPECT_EQ(call.UnpackString(), "Fill");
    EXPECT_EQ(UnpackParameters(call).Definitions.size(), kMaxProcedureParameters);
    Side.Reply(0, [](TFrameWriter& W) { PackParameters(W, IntegerParameters(1025)); });
    Side.ExpectRequest(REQUEST_PROCEDURE);
    Side.Reply(0, [](TFrameWriter& W) { PackParameters(W, IntegerParameters(0)); });
  });
  TRemoteLink link;
  link.Settings.Port = peer.Port();
  link.Settings.TimeOut = 10;
  link.Connect();
  EXPECT_EQ(testing::ErrorOf([&] { link.CallRemoteProcedure("Fill", IntegerParameters(1025)); }),
            KOLVEX_INTERNALLIMIT);
  EXPECT_EQ(testing::ErrorOf([&] { link.CallRemoteProcedure("Fill", IntegerParameters(1024)); }),
            KOLVEX_INTERNALLIMIT);
  EXPECT_TRUE(link.CallRemoteProcedure("Fill", {}).Definitions.empty());
  peer.Finish();
}

}  // namespace
}  // namespace kolvex
