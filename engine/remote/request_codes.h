// Request codes this layer sends itself, and the callback types it serves.
// The name of every request code is TranslateRequestConstant's.
#pragma once

#include <cstdint>

namespace kolvex {

inline constexpr uint16_t REQUEST_CONNECTPARAMS = 0;
inline constexpr uint16_t REQUEST_PING = 1;
inline constexpr uint16_t REQUEST_RECONNECT = 10;
inline constexpr uint16_t REQUEST_LOGIN = 20;
inline constexpr uint16_t REQUEST_LOGOUT = 30;
inline constexpr uint16_t REQUEST_SESSIONPARAMS = 40;
inline constexpr uint16_t REQUEST_DELALLMEMTABLES = 41;
inline constexpr uint16_t REQUEST_CALLBACKRESPONSE = 780;
inline constexpr uint16_t REQUEST_PROCEDURE = 1251;

// The first result block of a callback reply (result code 11284).
inline constexpr uint16_t kCallbackPassword = 0;
inline constexpr uint16_t kCallbackProcedureProgress = 7;

}  // namespace kolvex
