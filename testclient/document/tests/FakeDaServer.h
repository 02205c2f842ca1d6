// The DA server the document's and the windows' tests talk to: the fake of
// the OPC test support, registered under its ProgID in the test's state
// directory, serving a few items below the branches "Dev" and "Dev.Sub".
#pragma once

#include "platform/opc/testsupport/CFakeDaServer.h"

namespace testclient::fake {

inline void ServeClientItems(opctest::CFakeDaState& state)
{
    state.Serve({{u"Dev.Sine", CComVariant(0.5)},
                 {u"Dev.Count", CComVariant(7)},
                 {u"Dev.Level", CComVariant(2.25)},
                 {u"Dev.Sub.Flag", CComVariant(true)}});
}

class CFakeRegistration : public opctest::CFakeDaRegistration {
public:
    CFakeRegistration() : CFakeDaRegistration(opctest::CLSID_FakeDaServer, opctest::kFakeProgId)
    {
        ServeClientItems(State());
    }
};

} // namespace testclient::fake
