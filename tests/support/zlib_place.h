// Where zlib stops on a raw deflate stream fed one byte at a time: the byte
// whose arrival makes it report a data error (the stream's length when it only
// waits for more, or ends), and the bytes it decoded before that. The
// inflater's tests and its fuzz target judge zvinspect's error places by it.
#ifndef ZV_TEST_ZLIB_PLACE_H
#define ZV_TEST_ZLIB_PLACE_H

#include <zlib.h>

#include <cstdint>
#include <vector>

struct ZlibPlace {
    uint64_t byte = 0;
    uint64_t decoded = 0;
    bool bad = false;  // zlib reported a data error
};

inline ZlibPlace FindZlibPlace(const std::vector<uint8_t>& stream)
{
    ZlibPlace place;
    place.byte = stream.size();
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK)
        return place;
    uint8_t chunk[4096];
    for (size_t at = 0; at < stream.size(); ++at) {
        z.next_in = const_cast<Bytef*>(stream.data() + at);
        z.avail_in = 1;
        int status;
        do {
            z.next_out = chunk;
            z.avail_out = sizeof chunk;
            status = inflate(&z, Z_NO_FLUSH);
        } while (status == Z_OK && z.avail_out == 0);
        if (status == Z_DATA_ERROR) {
            place.byte = at;
            place.bad = true;
            break;
        }
        if (status == Z_STREAM_END)
            break;
    }
    place.decoded = z.total_out;
    inflateEnd(&z);
    return place;
}

#endif
