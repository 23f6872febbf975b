// The endpoint's compression: the coding a request's Accept-Encoding allows, and bodies that
// zlib's own inflate gives back whole.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "inflate.h"
#include "http/compression.h"

namespace {

using skv::metrics::ChooseEncoding;
using skv::metrics::Effort;
using skv::metrics::Encoding;

// Checks the two halves of content coding separately: a table of header values goes through
// ChooseEncoding, then sample bodies go through Compress and back through test_zlib::Inflate.
// Inflate tells the wrapper by itself and would take gzip where zlib's format was asked for, so
// the second test also looks at the first two bytes. The tests share no state and may run in any
// order.
TEST(Compression, TheCodingFollowsAcceptEncodingAndItsQualities) {
    struct Case {
        const char* accept;  // null: no such header
        Encoding chosen;
    };
    // Equal qualities give gzip in either order; otherwise the higher wins, so gzip at 0.5 loses
    // to a deflate without a quality, which counts as 1. In "gzip;q=0, *" the star covers codings
    // not named, which leaves deflate.
    const Case cases[] = {
        {nullptr, Encoding::Identity},
        {"", Encoding::Identity},
        {"gzip", Encoding::Gzip},
        {"deflate", Encoding::Deflate},
        {"gzip, deflate, br", Encoding::Gzip},  // what browsers send
        {"deflate, gzip", Encoding::Gzip},
        {"GZip", Encoding::Gzip},
        {"x-gzip", Encoding::Gzip},
        {"br, zstd", Encoding::Identity},
        {"gzip;q=0.5, deflate", Encoding::Deflate},
        {"gzip;q=0.5,deflate;q=0.25", Encoding::Gzip},
        {" gzip ; q=0.8 , deflate ; q=0.7", Encoding::Gzip},
        {"gzip;Q=0.1, deflate;q=0.2", Encoding::Deflate},
        {"gzip;q=0", Encoding::Identity},
        {"gzip;q=0.000, deflate;q=0", Encoding::Identity},
        {"gzip;q=1.0", Encoding::Gzip},
        {"*", Encoding::Gzip},
        {"*;q=0", Encoding::Identity},
        {"gzip;q=0, *", Encoding::Deflate},
        {"identity", Encoding::Identity},
        {"identity;q=1, gzip;q=0.5", Encoding::Identity},
        {"identity;q=0.5, gzip", Encoding::Gzip},
        {"gzip;level=1", Encoding::Gzip},
        // A malformed quality counts as though the coding were not named.
        {"gzip;q=abc", Encoding::Identity},
        {"gzip;q=1.5", Encoding::Identity},
        {"gzip;q=0.1234", Encoding::Identity},
        {"gzip;q=, deflate", Encoding::Deflate},
        {"gzipx, deflatey", Encoding::Identity},
        {",,, ;;", Encoding::Identity},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.accept ? c.accept : "(none)");
        EXPECT_EQ(ChooseEncoding(c.accept), c.chosen);
    }
}

TEST(Compression, BodiesComeBackWholeInTheirCodingsFormat) {
    // The fixed seed gives the same bodies on every run, so a failure repeats and the size bound
    // below is steady.
    std::mt19937 random(3);
    std::string numbers;
    for (int i = 0; i < 200000; ++i) numbers += std::to_string(random() % 100000) + ",";
    std::string noise(70000, '\0');
    for (char& c : noise) c = static_cast<char>(random());
    // Noise hardly shrinks, and at 70000 bytes it exceeds the 65535 that one stored deflate block
    // can hold.
    const std::pair<const char*, std::string> bodies[] = {{"empty", ""}, {"one byte", "x"}, {"numbers", numbers}, {"noise", noise}};
    for (const auto& [name, body] : bodies) {
        for (Encoding encoding : {Encoding::Gzip, Encoding::Deflate}) {
            for (Effort effort : {Effort::Fastest, Effort::Smallest}) {
                SCOPED_TRACE(std::string(name) + " " + skv::metrics::EncodingName(encoding) +
                             (effort == Effort::Fastest ? " fastest" : " smallest"));
                std::string out;
                ASSERT_TRUE(skv::metrics::Compress(encoding, effort, body, out));
                // Must stop here on failure, as the next lines read out[0] and out[1].
                ASSERT_GE(out.size(), 2u);
                // gzip's magic number, or zlib's header: deflate, a window of at most 32 KB, and
                // the check that makes the two bytes a multiple of 31.
                const unsigned cmf = static_cast<unsigned char>(out[0]), flg = static_cast<unsigned char>(out[1]);
                if (encoding == Encoding::Gzip) {
                    EXPECT_EQ(out.substr(0, 2), "\x1f\x8b");
                } else {
                    EXPECT_EQ(cmf & 0x0f, 8u);
                    EXPECT_LE(cmf >> 4, 7u);
                    // For example 0x78 0x9c: low nibble 8, high nibble 7, and 0x789c = 30876 = 31
                    // * 996.
                    EXPECT_EQ((cmf << 8 | flg) % 31, 0u);
                }
                EXPECT_EQ(test_zlib::Inflate(out), body);
                // Ten digits and a comma need under four bits a character of the eight they take,
                // so three fifths leaves slack. The other bodies may grow.
                if (body == numbers) {
                    EXPECT_LT(out.size(), body.size() * 3 / 5);
                }
            }
        }
    }
    std::string out = "kept";
    EXPECT_FALSE(skv::metrics::Compress(Encoding::Identity, Effort::Fastest, numbers, out));
    EXPECT_EQ(skv::metrics::EncodingName(Encoding::Identity), nullptr);
}

}  // namespace
