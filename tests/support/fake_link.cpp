// A stand-in for the link library with the same twelve exports, for the
// binding tests.  Built several times: a definition names the one
// export that a build leaves out (OSTRABEL_FAKE_OMIT_<name>).  None of
// them does anything.
#include "ostrabel/ostrabel.h"

extern "C" {

#if !defined(OSTRABEL_FAKE_OMIT_RecvEdition)
OSTRABEL_API int32_t OSTRABEL_CALL RecvEdition(char* buffer) {
    static_cast<void>(buffer);
    return 22;
}
#endif

#if !defined(OSTRABEL_FAKE_OMIT_OpenDevice)
OSTRABEL_API int32_t OSTRABEL_CALL OpenDevice(DiscoveryCallback) { return 1; }
#endif
#if !defined(OSTRABEL_FAKE_OMIT_CloseDevice)
OSTRABEL_API void OSTRABEL_CALL CloseDevice(void) {}
#endif
#if !defined(OSTRABEL_FAKE_OMIT_ConnectTcpTerminal)
OSTRABEL_API int32_t OSTRABEL_CALL ConnectTcpTerminal(const char*, int32_t) { return 1; }
#endif
#if !defined(OSTRABEL_FAKE_OMIT_WriteTcpData)
OSTRABEL_API int32_t OSTRABEL_CALL WriteTcpData(const uint8_t*, int32_t) { return 0; }
#endif
#if !defined(OSTRABEL_FAKE_OMIT_StartServerListen)
OSTRABEL_API int32_t OSTRABEL_CALL StartServerListen(const char*, int32_t) { return 0; }
#endif
#if !defined(OSTRABEL_FAKE_OMIT_StopServerListen)
OSTRABEL_API int32_t OSTRABEL_CALL StopServerListen(void) { return 0; }
#endif
#if !defined(OSTRABEL_FAKE_OMIT_SendRealTimeResponse)
OSTRABEL_API int32_t OSTRABEL_CALL SendRealTimeResponse(const DatagramRecord*, int32_t) { return 0; }
#endif
#if !defined(OSTRABEL_FAKE_OMIT_SendCommand)
OSTRABEL_API int32_t OSTRABEL_CALL SendCommand(int32_t, const uint8_t*, int32_t, uint8_t*, int32_t) {
    return StatusNoReply;
}
#endif
#if !defined(OSTRABEL_FAKE_OMIT_SetWaitTime)
OSTRABEL_API int32_t OSTRABEL_CALL SetWaitTime(int32_t) { return 0; }
#endif
#if !defined(OSTRABEL_FAKE_OMIT_SetCommType)
OSTRABEL_API int32_t OSTRABEL_CALL SetCommType(int32_t value) { return value; }
#endif
#if !defined(OSTRABEL_FAKE_OMIT_SetCommandIsWait)
OSTRABEL_API int32_t OSTRABEL_CALL SetCommandIsWait(int32_t flag) { return flag; }
#endif

}  // extern "C"
