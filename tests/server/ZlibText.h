// zlib in one call each way, for tests that build coded bodies or check coded replies.
#pragma once

#include <string>
#include <zlib.h>

namespace orbktest {

// windowBits 31: a gzip member; 15: a zlib stream.
inline std::string Compress(const std::string& data, int windowBits = 31)
{
    z_stream z{};
    deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, windowBits, 9, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, uLong(data.size())) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = uInt(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// The inflated member; "<truncated>" is appended when it does not end properly.
inline std::string Gunzip(const std::string& gz)
{
    z_stream z{};
    if (inflateInit2(&z, 31) != Z_OK)
        return "";
    std::string out;
    char buffer[16384];
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data()));
    z.avail_in = uInt(gz.size());
    int r = Z_OK;
    while (r == Z_OK) {
        z.next_out = reinterpret_cast<Bytef*>(buffer);
        z.avail_out = sizeof(buffer);
        r = inflate(&z, Z_NO_FLUSH);
        out.append(buffer, sizeof(buffer) - z.avail_out);
        if (r == Z_BUF_ERROR && z.avail_in == 0)
            break;
    }
    inflateEnd(&z);
    return r == Z_STREAM_END ? out : out + "<truncated>";
}

}  // namespace orbktest
