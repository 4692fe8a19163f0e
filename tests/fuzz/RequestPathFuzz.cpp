// The whole request path over a scripted connection: the reader frames and parses the head, the
// router applies the address filter and the page rules, and a POST goes through the method table
// to its handler, which reads its body through the same reader.
// Input: [piece size][client address byte] then the bytes the client sends.
#include <cstdint>
#include <cstring>

#include "FakeConnection.h"
#include "FuzzSupport.h"
#include "MD5.h"
#include "RequestReader.h"
#include "Router.h"

namespace {

_HTTP_SERVER_CONFIG& Config()
{
    static _HTTP_SERVER_CONFIG config;
    static bool ready = false;
    if (!ready) {
        ready = true;
        config.SessionPeriod = 600;
        _USER user;
        char digest[33];
        PasswordTransfer("secret", sizeof(digest), digest);
        user.Name = u"admin";
        user.PasswordMD5 = digest;
        config.Users.push_back(user);
        config.RefuseIPs.emplace_back(u"10.*.*.*");
        config.EnableIPs.emplace_back(u"10.0.0.1?");
    }
    return config;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Fuzz::Input input(data, size);
    size_t piece = input.Byte() % 64 + 1;
    uint8_t last = input.Byte();
    CFakeConnection connection;
    connection.Script(input.Data(), input.Size(), piece);
    // 127.0.0.x is admitted; 10.0.0.x is refused unless x is 10 to 19.
    UINT8 bytes[4] = {UINT8(last & 1 ? 10 : 127), 0, 0, UINT8(last >> 1)};
    UINT32 address;
    memcpy(&address, bytes, 4);

    CRequestReader reader(&connection);
    if (reader.ReadHead() == 0)
        _DispatchRequest(&connection, reader.Request(), address, 0, &Config());
    return 0;
}
