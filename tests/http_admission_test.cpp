// Who may hold the endpoint's connections: counted by address and by network, with places kept
// for the clients that have been answered before. The limits are spelled out here, not taken
// from the code, so that a changed limit shows.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/un.h>

#include <string>
#include <vector>

#include "http/admission.h"

namespace {

using skv::metrics::Admission;
using skv::metrics::ClientAddress;
using namespace std::chrono_literals;

sockaddr_storage Socket(const std::string& text) {
    sockaddr_storage s{};
    if (text.find(':') != std::string::npos) {
        auto* six = reinterpret_cast<sockaddr_in6*>(&s);
        six->sin6_family = AF_INET6;
        EXPECT_EQ(inet_pton(AF_INET6, text.c_str(), &six->sin6_addr), 1) << text;
    } else {
        auto* four = reinterpret_cast<sockaddr_in*>(&s);
        four->sin_family = AF_INET;
        EXPECT_EQ(inet_pton(AF_INET, text.c_str(), &four->sin_addr), 1) << text;
    }
    return s;
}

ClientAddress Address(const std::string& text) {
    sockaddr_storage s = Socket(text);
    auto a = ClientAddress::From(reinterpret_cast<const sockaddr*>(&s), sizeof s);
    EXPECT_TRUE(a) << text;
    return a.value_or(ClientAddress{});
}

TEST(ClientAddress, NetworksAreTheIpv4SlashTwentyFourAndTheIpv6SlashSixtyFour) {
    struct Case {
        const char* a;
        const char* b;
        bool sameAddress, sameNetwork;
    };
    const Case cases[] = {
        {"127.0.0.10", "127.0.0.10", true, true},
        {"127.0.0.10", "127.0.0.11", false, true},
        {"127.0.0.10", "127.0.1.10", false, false},
        {"192.168.7.1", "192.168.7.254", false, true},
        {"2001:db8:1:2::1", "2001:db8:1:2:ffff:ffff:ffff:ffff", false, true},
        {"2001:db8:1:2::1", "2001:db8:1:3::1", false, false},
        // A dual-stack socket sees IPv4 clients as mapped IPv6 addresses: still their own /24s.
        {"::ffff:127.0.0.10", "127.0.0.10", true, true},
        {"::ffff:127.0.0.10", "::ffff:127.0.1.10", false, false},
        {"::ffff:127.0.0.10", "::ffff:127.0.0.11", false, true},
        // An IPv4 address is not the IPv6 one with the same leading bytes.
        {"127.0.0.0", "7f00::", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " " + c.b);
        const ClientAddress a = Address(c.a), b = Address(c.b);
        EXPECT_EQ(a == b, c.sameAddress);
        EXPECT_EQ(a.Network() == b.Network(), c.sameNetwork);
    }
}

TEST(ClientAddress, OnlyWholeIpv4AndIpv6AddressesAreClients) {
    sockaddr_un local{};
    local.sun_family = AF_UNIX;
    EXPECT_FALSE(ClientAddress::From(reinterpret_cast<const sockaddr*>(&local), sizeof local));
    sockaddr_storage six = Socket("::1");
    EXPECT_FALSE(ClientAddress::From(reinterpret_cast<const sockaddr*>(&six), sizeof(sockaddr_in)));
    sockaddr_storage four = Socket("127.0.0.1");
    EXPECT_FALSE(ClientAddress::From(reinterpret_cast<const sockaddr*>(&four), sizeof(sockaddr_in) - 1));
    EXPECT_FALSE(ClientAddress::From(nullptr, 0));
}

// Connections opened one after another while they may come in; each its own name.
class Places : public ::testing::Test {
protected:
    // Opens up to `count` connections from `address`: how many came in.
    int Open(const std::string& address, int count) {
        const ClientAddress a = Address(address);
        int in = 0;
        for (int i = 0; i < count && admission.MayConnect(a, now); ++i, ++in) {
            names.push_back(std::make_unique<int>());
            admission.Opened(names.back().get(), a, now);
        }
        return in;
    }
    // One connection from `address`, answered: the address is known from now on.
    const void* Answer(const std::string& address) {
        const ClientAddress a = Address(address);
        EXPECT_TRUE(admission.MayConnect(a, now)) << address;
        names.push_back(std::make_unique<int>());
        admission.Opened(names.back().get(), a, now);
        admission.Answered(names.back().get(), now);
        return names.back().get();
    }
    // Strangers spread over `networks` /24s, eight from one address each, up to `wanted`.
    int Crowd(int networks, int wanted) {
        int in = 0;
        for (int n = 0; n < networks && in < wanted; ++n)
            in += Open("10." + std::to_string(1 + n / 256) + "." + std::to_string(n % 256) + ".1", std::min(8, wanted - in));
        return in;
    }

    Admission admission;
    Admission::Clock::time_point now = Admission::Clock::now();
    std::vector<std::unique_ptr<int>> names;
};

TEST_F(Places, OneAddressHoldsEightAndGetsThemBackAsTheyClose) {
    EXPECT_EQ(Open("127.0.0.5", 20), 8);
    EXPECT_EQ(Open("::1", 20), 8);
    // Its mapped form is the same address.
    EXPECT_EQ(Open("::ffff:127.0.0.5", 1), 0);
    admission.Closed(names.front().get());
    EXPECT_EQ(Open("127.0.0.5", 20), 1);
    // An address that has been answered is held to eight as well.
    admission.Answered(names.back().get(), now);
    EXPECT_EQ(Open("127.0.0.5", 1), 0);
    // Closing what was never opened changes nothing.
    int other = 0;
    admission.Closed(&other);
    EXPECT_EQ(Open("127.0.0.5", 1), 0);
}

TEST_F(Places, StrangersFromOneNetworkHoldSixtyFour) {
    struct Case {
        const char* name;
        std::string prefix;  // addresses are prefix + 1, 2, ...
    };
    for (const Case& c : {Case{"IPv4 /24", "127.0.0."}, Case{"IPv6 /64", "2001:db8:0:7::"}}) {
        SCOPED_TRACE(c.name);
        int in = 0;
        for (int host = 1; host <= 20; ++host) in += Open(c.prefix + std::to_string(host), 8);
        EXPECT_EQ(in, 64);
    }
    // Another network still comes in.
    EXPECT_EQ(Open("127.0.1.1", 8), 8);
    EXPECT_EQ(Open("2001:db8:0:8::1", 8), 8);
}

TEST_F(Places, StrangersLeaveAQuarterOfThePlacesToTheClientsAnsweredBefore) {
    // Seventeen scrapers answered before, one of them in the network the strangers fill.
    std::vector<std::string> known = {"10.1.0.9"};
    for (int host = 1; host <= 16; ++host) known.push_back("127.0.2." + std::to_string(host));
    for (const std::string& address : known) admission.Closed(Answer(address));
    EXPECT_EQ(Crowd(1000, 1000), 384);
    EXPECT_EQ(Open("10.200.0.1", 1), 0) << "a stranger from a network of its own";
    EXPECT_EQ(Open("10.1.0.2", 1), 0) << "a stranger from the full network";
    // The known come in, eight to an address, until every place is taken.
    int in = 0;
    for (const std::string& address : known) in += Open(address, 8);
    EXPECT_EQ(in, 128);
    EXPECT_EQ(Open(known.back(), 1), 0);
}

TEST_F(Places, AnAnsweredConnectionIsNoLongerAStranger) {
    EXPECT_EQ(Crowd(1000, 384), 384);
    EXPECT_EQ(Open("10.200.0.1", 1), 0);
    // One of the strangers finishes its request: its place among the strangers frees.
    admission.Answered(names.front().get(), now);
    EXPECT_EQ(Open("10.200.0.1", 1), 1);
    EXPECT_EQ(Open("10.200.0.2", 1), 0);
    // Closing it does not free a stranger's place twice.
    admission.Closed(names.front().get());
    EXPECT_EQ(Open("10.200.0.2", 1), 0);
}

TEST_F(Places, AnAddressIsKnownForAnHourAfterItsLastAnswer) {
    admission.Closed(Answer("127.0.0.2"));
    EXPECT_EQ(Crowd(1000, 384), 384);
    now += 59min;
    EXPECT_EQ(Open("127.0.0.2", 1), 1);
    admission.Answered(names.back().get(), now);  // answered again: an hour from now
    admission.Closed(names.back().get());
    now += 59min;
    EXPECT_EQ(Open("127.0.0.2", 1), 1);
    admission.Closed(names.back().get());
    now += 61min;
    EXPECT_EQ(Open("127.0.0.2", 1), 0);
}

TEST_F(Places, TheAddressAnsweredLongestAgoMakesRoomForANewOne) {
    admission.Closed(Answer("127.0.0.2"));
    for (int i = 0; i < 1024; ++i) {
        now += 1ms;
        admission.Closed(Answer("10.9." + std::to_string(i / 256) + "." + std::to_string(i % 256)));
    }
    EXPECT_EQ(Crowd(1000, 384), 384);
    EXPECT_EQ(Open("127.0.0.2", 1), 0) << "forgotten";
    EXPECT_EQ(Open("10.9.0.1", 1), 1) << "the second answered is still known";
}

}  // namespace
