// The checks of received mail over a zone of records held in the test: SPF's mechanisms,
// limits and errors, DKIM signatures made by this system's own signer and then broken, and
// DMARC's records, organizational domains and alignment, down to the stored field.
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>

#include "common/base64.h"
#include "delivery/auth_results.h"
#include "delivery/dkim.h"
#include "delivery/dkim_verify.h"
#include "delivery/dmarc.h"
#include "delivery/spf.h"
#include "delivery/spf_macro.h"

namespace korvo {
namespace {

// Names and their records; a name in `failing` has a name server that does not answer.
struct Zone {
    // Each string in a list stands for a TXT record of its own, so two.test with two strings is a
    // domain that publishes two SPF records. Names are compared exactly: keys are in lower case
    // without a final dot, and a query spelled otherwise finds nothing.
    std::map<std::string, std::vector<std::string>> txt;
    std::map<std::string, std::vector<std::string>> a;  // dotted IPv4 or IPv6 text
    std::map<std::string, std::vector<std::string>> mx;
    std::map<std::string, std::vector<std::string>> ptr;  // address text: its names
    std::vector<std::string> failing;                     // names or address texts
    // Mutable because lookups() is const and its closures count through a const pointer. Each
    // query counts, also one that finds nothing or fails, so a test can tell whether the zone was
    // asked at all.
    mutable int queries = 0;

    bool fails(const std::string& name) const {
        return std::find(failing.begin(), failing.end(), name) != failing.end();
    }

    // The closures hold a pointer to this zone, not a copy: the zone has to outlive the returned
    // object, and a later change to its records or to `failing` shows in the next query.
    DnsLookups lookups() const {
        DnsLookups d;
        d.txt = [this](const std::string& name) {
            ++queries;
            TxtAnswer r;
            // A failing name is reported before the records are looked at, so it fails even when
            // it also has an entry. A name without an entry falls through to the default answer,
            // which the checks take as "no record".
            if (fails(name)) return TxtAnswer{DnsStatus::failed, {}};
            if (auto it = txt.find(name); it != txt.end()) r = {DnsStatus::found, it->second};
            return r;
        };
        d.addresses = [this](const std::string& name) {
            ++queries;
            AddressAnswer r;
            if (fails(name)) return AddressAnswer{DnsStatus::failed, {}, {}};
            if (auto it = a.find(name); it != a.end()) {
                r.status = DnsStatus::found;
                for (const std::string& text : it->second) {
                    // The IPv6 parser is tried first and its empty result selects IPv4, so the
                    // family of an address follows from its spelling in the table.
                    if (auto six = ws::inet_pton6(text)) {
                        r.v6.push_back(*six);
                    } else {
                        r.v4.push_back(ws::inet_addr(text));
                    }
                }
            }
            return r;
        };
        d.mx = [this](const std::string& name) {
            ++queries;
            MxAnswer r;
            if (fails(name)) return MxAnswer{DnsStatus::failed, {}};
            if (auto it = mx.find(name); it != mx.end()) r = {DnsStatus::found, it->second};
            return r;
        };
        d.names = [this](const ws::SockAddrIn& address) {
            ++queries;
            // The reverse table is keyed by the address as printed, not by an in-addr.arpa name. A
            // key in `ptr` or `failing` must therefore be spelled just as inet_ntop6 or inet_ntoa
            // prints it, such as "2001:db8::50".
            const std::string text = address.family == ws::AF_INET6_ ? ws::inet_ntop6(address.addr6)
                                                                     : ws::inet_ntoa(address.addr);
            NamesAnswer r;
            if (fails(text)) return NamesAnswer{DnsStatus::failed, {}};
            if (auto it = ptr.find(text); it != ptr.end()) r = {DnsStatus::found, it->second};
            return r;
        };
        return d;
    }
};

ws::SockAddrIn client(const std::string& text) {
    ws::SockAddrIn c;
    if (auto six = ws::inet_pton6(text)) {
        c.family = ws::AF_INET6_;
        c.addr6 = *six;
    } else {
        c.addr = ws::inet_addr(text);
    }
    return c;
}

// Every row of the table runs a whole spf_check against one shared zone. The domain picks the
// record under test and the client address decides which mechanism matches.
TEST(SpfTest, MechanismsQualifiersAndErrors) {
    Zone z;
    z.txt = {
        {"ip.test", {"v=spf1 ip4:192.0.2.0/24 ip6:2001:db8::/32 -all"}},
        {"soft.test", {"v=spf1 ip4:192.0.2.1 ~all"}},
        {"plain.test", {"v=spf1"}},
        {"a.test", {"v=spf1 a/28 -all"}},
        {"named-a.test", {"v=spf1 a:host.other.test -all"}},
        {"mx.test", {"v=spf1 mx -all"}},
        {"inc.test", {"v=spf1 include:ip.test ?all"}},
        {"inc-none.test", {"v=spf1 include:nothing.test -all"}},
        {"inc-down.test", {"v=spf1 include:down.test -all"}},
        {"redir.test", {"v=spf1 redirect=ip.test"}},
        {"redir-none.test", {"v=spf1 redirect=nothing.test"}},
        {"two.test", {"v=spf1 -all", "v=spf1 +all"}},
        {"other.test", {"some verification text", "v=spf10 +all", "v=spf1 +all"}},
        {"macro.test", {"v=spf1 exists:%{ir}.%{v}.bl.test -all"}},
        {"m-inc.test", {"v=spf1 include:_spf.%{d} -all"}},
        {"_spf.m-inc.test", {"v=spf1 ip4:192.0.2.0/24 -all"}},
        {"m-a.test", {"v=spf1 a:%{l}.users.%{o}/24 -all"}},
        {"m-mx.test", {"v=spf1 mx:%{h} -all"}},
        {"m-redir.test", {"v=spf1 redirect=%{d}.redirected.test"}},
        {"m-redir.test.redirected.test", {"v=spf1 ip4:192.0.2.0/24 -all"}},
        {"m-name.test", {"v=spf1 exists:%{p}.names.test -all"}},
        {"m-exp.test", {"v=spf1 ip4:192.0.2.1 -all exp=why.%{d} note=%{c}%{r}%{t}"}},
        {"m-letter.test", {"v=spf1 exists:%{x}.bl.test +all"}},
        {"m-exp-only.test", {"v=spf1 a:%{c}.bl.test +all"}},
        {"m-zero.test", {"v=spf1 exists:%{d0}.bl.test +all"}},
        {"m-open.test", {"v=spf1 exists:%{d.bl.test +all"}},
        {"m-stray.test", {"v=spf1 exists:%d.bl.test +all"}},
        {"m-exp-c.test", {"v=spf1 +all exp=%{c}.why.test"}},
        {"ptr.test", {"v=spf1 ptr -all"}},
        {"loop.test", {"v=spf1 include:loop2.test -all"}},
        {"loop2.test", {"v=spf1 include:loop.test -all"}},
        {"loop-r.test", {"v=spf1 redirect=%{d}"}},
        {"ptr-named.test", {"v=spf1 ptr:senders.test -all"}},
        {"ptr-macro.test", {"v=spf1 ptr:ptr.%{d1} -all"}},
        {"broken.test", {"v=spf1 ip4:192.0.2.1 ip4:300.1.1.1 -all"}},
        {"unknown.test", {"v=spf1 foo -all"}},
        {"exists.test", {"v=spf1 exists:yes.test -all"}},
        {"voids.test", {"v=spf1 a:n1.test a:n2.test a:n3.test +all"}},
    };
    z.a = {{"a.test", {"198.51.100.17"}},
           {"host.other.test", {"192.0.2.9"}},
           {"mx1.test", {"203.0.113.5"}},
           {"yes.test", {"127.0.0.2"}},
           {"1.0.0.10.in-addr.bl.test", {"127.0.0.2"}},
           {"user.users.m-a.test", {"198.51.100.1"}},
           {"unknown.names.test", {"127.0.0.2"}},
           {"mail.ptr.test", {"192.0.2.50", "2001:db8::50"}},
           {"out.senders.test", {"192.0.2.52"}},
           {"notsenders.test", {"192.0.2.53"}},
           {"mail10.ptr.test", {"192.0.2.55"}}};
    // A reverse name counts once its own addresses lead back to the client. "Mail.Ptr.Test." has
    // to lose its capitals and final dot before the exact-match tables find it. The name
    // notsenders.test does lead back, yet it ends in the text "senders.test" without being a
    // subdomain of it, so it must not match ptr:senders.test.
    z.ptr = {{"192.0.2.50", {"mail.ptr.test"}},
             {"192.0.2.51", {"mail.ptr.test"}},  // a name that does not lead back
             {"192.0.2.52", {"out.senders.test"}},
             {"192.0.2.53", {"notsenders.test"}},
             {"2001:db8::50", {"Mail.Ptr.Test."}}};
    // Eleven names, of which only the last leads back: past the names a term may look at.
    for (int i = 0; i < 11; ++i)
        z.ptr["192.0.2.55"].push_back("mail" + std::to_string(i) + ".ptr.test");
    // helo.test has an exchanger because the table's checks all give that HELO name: "mx:%{h}" in
    // m-mx.test expands to it and so reaches 203.0.113.5.
    z.mx = {{"mx.test", {"mx1.test"}}, {"helo.test", {"mx1.test"}}};
    z.failing = {"down.test", "down2.test", "192.0.2.54"};
    // Eleven includes in a row: one more lookup than is allowed.
    for (int i = 0; i < 11; ++i) {
        // Record i includes record i + 1, for i from 0 to 10. A check that starts at chain0
        // follows eleven includes and one that starts at chain1 follows ten, so the two rows below
        // stand on either side of the limit. The fetch of the first record is not counted.
        z.txt["chain" + std::to_string(i) + ".test"] = {"v=spf1 include:chain" +
                                                        std::to_string(i + 1) + ".test -all"};
    }
    // The end of the chain lets everyone pass. That pass travels back through each include, so a
    // permerror for chain0 can come from the lookup limit alone.
    z.txt["chain11.test"] = {"v=spf1 +all"};
    // Where a domain has two rows, they mostly differ just in the client, one that matches and one
    // that does not, so a mechanism that matched everything or nothing would fail one of them.
    const struct {
        const char* domain;
        const char* client;
        SpfResult result;
    } cases[] = {
        {"ip.test", "192.0.2.200", SpfResult::pass},
        {"ip.test", "192.0.3.1", SpfResult::fail},
        {"ip.test", "2001:db8::25", SpfResult::pass},
        {"ip.test", "2001:db9::25", SpfResult::fail},
        {"ip.test", "::ffff:192.0.2.7", SpfResult::pass},  // an IPv4 client over IPv6
        {"IP.Test", "192.0.2.200", SpfResult::pass},
        {"soft.test", "192.0.2.2", SpfResult::softfail},
        {"plain.test", "192.0.2.2", SpfResult::neutral},
        {"a.test", "198.51.100.30", SpfResult::pass},  // inside the /28
        {"a.test", "198.51.100.33", SpfResult::fail},
        {"named-a.test", "192.0.2.9", SpfResult::pass},
        {"mx.test", "203.0.113.5", SpfResult::pass},
        {"mx.test", "203.0.113.6", SpfResult::fail},
        {"inc.test", "192.0.2.1", SpfResult::pass},
        {"inc.test", "10.0.0.1", SpfResult::neutral},  // the include's fail is no match
        {"inc-none.test", "10.0.0.1", SpfResult::permerror},
        {"inc-down.test", "10.0.0.1", SpfResult::temperror},
        {"redir.test", "192.0.2.1", SpfResult::pass},
        {"redir.test", "10.0.0.1", SpfResult::fail},
        {"redir-none.test", "10.0.0.1", SpfResult::permerror},
        {"two.test", "10.0.0.1", SpfResult::permerror},
        {"other.test", "10.0.0.1", SpfResult::pass},
        {"macro.test", "10.0.0.1", SpfResult::pass},  // 1.0.0.10.in-addr.bl.test
        {"macro.test", "10.0.0.2", SpfResult::fail},
        {"m-inc.test", "192.0.2.5", SpfResult::pass},
        {"m-a.test", "198.51.100.200", SpfResult::pass},  // the /24 after the macro
        {"m-a.test", "198.51.101.1", SpfResult::fail},
        {"m-mx.test", "203.0.113.5", SpfResult::pass},  // the HELO name's exchanger
        {"m-redir.test", "192.0.2.1", SpfResult::pass},
        {"m-name.test", "10.0.0.1", SpfResult::pass},  // %{p} is "unknown"
        {"m-exp.test", "10.0.0.1", SpfResult::fail},
        {"m-letter.test", "10.0.0.1", SpfResult::permerror},
        {"m-exp-only.test", "10.0.0.1", SpfResult::permerror},
        {"m-zero.test", "10.0.0.1", SpfResult::permerror},
        {"m-open.test", "10.0.0.1", SpfResult::permerror},
        {"m-stray.test", "10.0.0.1", SpfResult::permerror},
        {"m-exp-c.test", "10.0.0.1", SpfResult::permerror},
        {"broken.test", "192.0.2.1", SpfResult::permerror},  // a fault after the match
        {"unknown.test", "10.0.0.1", SpfResult::permerror},
        {"exists.test", "10.0.0.1", SpfResult::pass},
        {"ptr.test", "192.0.2.50", SpfResult::pass},
        {"ptr.test", "2001:db8::50", SpfResult::pass},
        {"ptr.test", "192.0.2.51", SpfResult::fail},
        {"ptr.test", "192.0.2.54", SpfResult::fail},  // a failed reverse lookup: no match
        {"ptr.test", "192.0.2.55", SpfResult::fail},
        {"ptr-named.test", "192.0.2.52", SpfResult::pass},  // a name under the target
        {"ptr-named.test", "192.0.2.53", SpfResult::fail},
        {"ptr-macro.test", "192.0.2.50", SpfResult::pass},
        {"voids.test", "10.0.0.1", SpfResult::permerror},  // a third name without address
        {"chain0.test", "10.0.0.1", SpfResult::permerror},
        {"loop.test", "10.0.0.1", SpfResult::permerror},  // ends at the lookup limit
        {"loop-r.test", "10.0.0.1", SpfResult::permerror},
        {"chain1.test", "10.0.0.1", SpfResult::pass},  // ten lookups are still allowed
        {"nothing.test", "10.0.0.1", SpfResult::none},
        {"down2.test", "10.0.0.1", SpfResult::temperror},
        {"nodot", "10.0.0.1", SpfResult::none},
    };
    for (const auto& c : cases) {
        // The sender is in the checked domain, so %{l} is "user" and %{o} equals %{d}. For
        // m-a.test that gives user.users.m-a.test, the name listed in the address table.
        const std::string sender = std::string("user@") + c.domain;
        // The results are compared by name so that a failure prints words rather than numbers. The
        // std::string on the right makes it a comparison of text, not of pointers.
        EXPECT_EQ(spf_result_name(
                      spf_check(z.lookups(), client(c.client), c.domain, sender, "helo.test")),
                  std::string(spf_result_name(c.result)))
            << c.domain << " from " << c.client;
    }
}

// The expansions of RFC 7208's own examples, then escapes, odd senders and long names.
TEST(SpfTest, MacroExpansions) {
    // Rows that give no sender or address use the defaults. Reversal comes before the digit cuts:
    // %{d2r} turns email.example.com into com.example.email and keeps the two rightmost labels,
    // example.email. In the same way %{l1r-} splits strong-bad at the dash, reverses it to
    // bad.strong and keeps "strong".
    const struct {
        const char* pattern;
        const char* expanded;
        const char* sender = "strong-bad@email.example.com";
        const char* address = "192.0.2.3";
    } cases[] = {
        {"%{s}", "strong-bad@email.example.com"},
        {"%{o}", "email.example.com"},
        {"%{d}", "email.example.com"},
        {"%{d4}", "email.example.com"},
        {"%{d3}", "email.example.com"},
        {"%{d2}", "example.com"},
        {"%{d1}", "com"},
        {"%{dr}", "com.example.email"},
        {"%{d2r}", "example.email"},
        {"%{l}", "strong-bad"},
        {"%{l-}", "strong.bad"},
        {"%{lr}", "strong-bad"},
        {"%{lr-}", "bad.strong"},
        {"%{l1r-}", "strong"},
        {"%{ir}.%{v}._spf.%{d2}", "3.2.0.192.in-addr._spf.example.com"},
        {"%{lr-}.lp.%{ir}.%{v}._spf.%{d2}", "bad.strong.lp.3.2.0.192.in-addr._spf.example.com"},
        {"%{ir}.%{v}.%{l1r-}.lp._spf.%{d2}", "3.2.0.192.in-addr.strong.lp._spf.example.com"},
        {"%{d2}.trusted-domains.example.net", "example.com.trusted-domains.example.net"},
        {"%{ir}.%{v}._spf.%{d2}",
         "1.0.b.c.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.8.b.d.0.1.0.0.2.ip6._spf.example.com",
         "strong-bad@email.example.com", "2001:db8::cb01"},
        {"%{i}.%{v}.x.test", "192.0.2.3.in-addr.x.test", "a@b.test", "::ffff:192.0.2.3"},
        {"%{L}.x.test", "a%2bb%2fc.x.test", "A+b/c@b.test"},  // upper case: URL-escaped
        {"%{l}%%%_%-.x.test", "a% %20.x.test", "a@b.test"},
        {"%{l+,}.x.test", "a.b.c.x.test", "a+b,c@b.test"},  // delimiters, rejoined by dots
        {"%{l}.%{o}.x.test", "postmaster.b.test.x.test", "@b.test"},  // no local part
        {"%{l}.%{h}.x.test", "strong-bad.helo.test.x.test"},
        {"%{d}.x.test.", "email.example.com.x.test"},  // the final dot goes
        {"%{d999}.x.test", "email.example.com.x.test"},
    };
    for (const auto& c : cases) {
        // This is the domain of %{d}. It stays the same in rows with another sender, so %{o} and
        // %{d} can differ, as they do for "@b.test".
        const std::string domain = "email.example.com";
        const SpfMacroValues values =
            spf_macro_values(client(c.address), c.sender, "helo.test", domain);
        // The pattern must be accepted before it is expanded. A refused one ends the test at this
        // row, and the rows after it are not run.
        ASSERT_TRUE(spf_target_pattern_valid(c.pattern)) << c.pattern;
        // An expansion without a result becomes "(none)", which no row expects, so it shows up as
        // a plain mismatch instead of reading an empty optional.
        EXPECT_EQ(spf_expand_domain(c.pattern, values, domain).value_or("(none)"), c.expanded)
            << c.pattern;
    }
    // A long local part pushes whole labels off the left until the name fits.
    const std::string local(60, 'x');
    // Four labels of 60 with three dots make 243 characters, and ".b.test.bl.test" adds 15: 258 in
    // all, more than a name may have. Dropping the leftmost label and its dot leaves 197, which is
    // the name expected below.
    const std::string sender = local + "." + local + "." + local + "." + local + "@b.test";
    const SpfMacroValues values = spf_macro_values(client("192.0.2.3"), sender, "h.test", "b.test");
    const auto name = spf_expand_domain("%{l}.%{d}.bl.test", values, "b.test");
    ASSERT_TRUE(name);
    EXPECT_EQ(*name, local + "." + local + "." + local + ".b.test.bl.test");
    EXPECT_LE(name->size(), kSpfNameLimit);
    // An expansion that would grow past its bound is a fault, not a name.
    std::string pattern;
    // Twenty copies of a local part of 243 characters would come to 4860. Here the result is empty
    // instead of being shortened from the left as above.
    for (int i = 0; i < 20; ++i)
        pattern += "%{l}";
    EXPECT_FALSE(spf_expand_domain(pattern, values, "b.test"));
}

// The query counter tells a lookup that was cut off from one that was asked and failed: both could
// give temperror, but a cut-off lookup leaves the counter alone.
TEST(SpfTest, NothingIsAskedPastTheDeadline) {
    Zone z;
    z.txt = {{"ip.test", {"v=spf1 ip4:192.0.2.0/24 -all"}}};
    const auto now = std::chrono::steady_clock::now();
    // With an hour left the wrapper passes the query on. An ip4 term needs no lookup of its own,
    // so the one TXT query for the record is all the zone sees.
    EXPECT_EQ(spf_check(until_deadline(z.lookups(), now + std::chrono::hours(1)),
                        client("192.0.2.1"), "ip.test"),
              SpfResult::pass);
    EXPECT_EQ(z.queries, 1);
    // The clock is steady and `now` was read earlier, so this deadline has been reached when the
    // check starts. The result is temperror, not none: an unasked question says nothing about
    // whether a record exists.
    EXPECT_EQ(spf_check(until_deadline(z.lookups(), now), client("192.0.2.1"), "ip.test"),
              SpfResult::temperror);
    EXPECT_EQ(z.queries, 1);
}

// Gives each test a private directory for key files and a zone of its own. signer() makes a key
// and publishes it, signed_message() turns a message into its stored form, and the test then
// changes the text or the zone before it verifies.
class DkimTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp writes the directory's final name over the X characters, so this has to be a
        // writable array and not a pointer to a literal.
        char dir_template[] = "/tmp/korvo-dkim-XXXXXX";
        ASSERT_NE(::mkdtemp(dir_template), nullptr);
        dir = dir_template;
    }
    // rmdir removes an empty directory only, so the key files go first. A test that made just one
    // key, or none, is fine: unlink's failure on a missing file is ignored. A new key file name in
    // signer() has to be added here too.
    void TearDown() override {
        for (const char* name : {"/rsa.pem", "/ed.pem"})
            ::unlink((dir + name).c_str());
        ::rmdir(dir.c_str());
    }

    // A signer of domain d with a new key, its record published in the zone.
    DkimSigner signer(bool ed25519, const std::string& d, const std::string& selector) {
        std::string error;
        DkimSigner s;
        // There is one file name per key type, so two signers of the same type within a test share
        // a path.
        s.key = dkim_generate_key(ed25519, dir + (ed25519 ? "/ed.pem" : "/rsa.pem"), error);
        EXPECT_TRUE(s.key) << error;
        s.domain = d;
        s.selector = selector;
        // The verifier looks for the key under this name, such as r1._domainkey.sign.test.
        // Assigning replaces whatever the selector had before, so each selector has a single
        // record.
        zone.txt[selector + "._domainkey." + d] = {dkim_public_record(*s.key)};
        return s;
    }

    // Signs the message and returns it as the mailbox side would hold it. The signing time is
    // fixed, which lets the verifying calls pass a time just after it.
    std::string signed_message(const DkimSigner& s, const std::string& message) {
        std::string error;
        std::string field = dkim_sign(s, message, 1700000000, error);
        EXPECT_FALSE(field.empty()) << error;
        // Stored as received: LF line ends, after this server's Received line.
        for (std::size_t at; (at = field.find("\r\n")) != std::string::npos;)
            field.replace(at, 2, "\n");
        // The signature field comes without a line end of its own; a second one here would make an
        // empty line and end the header before the message's own fields. The folded Received line
        // above it is not signed and must not disturb the check.
        return "Received: from x by y\n   (z); date\n" + field + "\n" + message;
    }

    std::string dir;
    Zone zone;
};

TEST_F(DkimTest, SignaturesVerifyAndChangesBreakThem) {
    // The body is chosen for what follows: a line that begins "From " for the quoting case, runs
    // of blanks for the relaxed form, and empty lines at the end.
    const std::string message =
        "From: Ann <ann@sign.test>\nTo: bob@here.test\nSubject: hi\n\nFrom the start\n"
        "a  line\twith blanks  \n\n\n";
    const DkimSigner rsa = signer(false, "sign.test", "r1");
    // Same domain but another selector, so both public keys are in the zone together and each
    // signature must find its own.
    const DkimSigner ed = signer(true, "sign.test", "e1");
    const std::string stored = signed_message(rsa, message);
    // The stored text quotes a body line "From "; the signature covers the line as sent.
    std::string quoted = stored;
    // The search text includes the line break and the blank after "From", so it passes over the
    // header's "From:" and finds the body line. Six characters are replaced by seven, which adds
    // just the ">".
    quoted.replace(quoted.find("\nFrom the"), 6, "\n>From ");

    struct Case {
        const char* what;
        std::string text;
        DkimResult result;
    };
    std::string body_changed = stored;
    body_changed.replace(body_changed.find("a  line"), 1, "A");
    std::string header_changed = stored;
    // The new subject is as long as the old one, so nothing else in the text moves and the failure
    // comes from the changed letter.
    header_changed.replace(header_changed.find("Subject: hi"), 11, "Subject: ho");
    // Each instance of a field is signed, the lowest first: the verifier must take them in
    // that order.
    const std::string twice = signed_message(
        rsa, "From: ann@sign.test\nTo: bob@here.test\nTo: carol@here.test\n\nbody\n");
    std::string twice_swapped = twice;
    // Both To fields keep their length and place while their addresses change: bob becomes cab and
    // carol becomes bobol. The fields above and below them stay as signed.
    twice_swapped.replace(twice_swapped.find("To: bob"), 7, "To: cab");
    twice_swapped.replace(twice_swapped.find("To: carol"), 9, "To: bobol");
    const Case cases[] = {
        {"a field twice", twice, DkimResult::pass},
        {"a field twice, its instances changed", twice_swapped, DkimResult::fail},
        {"rsa", stored, DkimResult::pass},
        {"ed25519", signed_message(ed, message), DkimResult::pass},
        {"quoted From line", quoted, DkimResult::pass},
        {"blanks changed (relaxed)",
         [&] {
             std::string t = stored;
             // Two blanks become one. The relaxed form reduces each run of blanks to a single
             // space before hashing, so both texts give the same body hash.
             t.replace(t.find("a  line"), 7, "a line");
             return t;
         }(),
         DkimResult::pass},
        {"body changed", body_changed, DkimResult::fail},
        {"header changed", header_changed, DkimResult::fail},
    };
    for (const Case& c : cases) {
        const auto verdicts = dkim_verify(zone.lookups(), c.text, 1700000001);
        // One signature gives one verdict. This has to hold before verdicts[0] is read, and a
        // failure here also skips the key checks after the loop.
        ASSERT_EQ(verdicts.size(), 1u) << c.what;
        EXPECT_STREQ(dkim_result_name(verdicts[0].result), dkim_result_name(c.result))
            << c.what << ": " << verdicts[0].reason;
        // The domain is reported for failed signatures as well, so it says who claims to have
        // signed, and the result has to be read along with it.
        EXPECT_EQ(verdicts[0].domain, "sign.test");
    }

    // The key: not answered for now, not published, revoked.
    zone.failing = {"r1._domainkey.sign.test"};
    EXPECT_EQ(dkim_verify(zone.lookups(), stored, 0)[0].result, DkimResult::temperror);
    // The failure has to be lifted first: the zone reports a failing name before it looks at its
    // records, so the next two cases would otherwise stay at temperror.
    zone.failing.clear();
    // An empty p= is how a domain revokes a key. The record is found, so this is a lasting error
    // and not one to try again later.
    zone.txt["r1._domainkey.sign.test"] = {"v=DKIM1; k=rsa; p="};
    EXPECT_EQ(dkim_verify(zone.lookups(), stored, 0)[0].result, DkimResult::permerror);
    zone.txt.erase("r1._domainkey.sign.test");
    EXPECT_EQ(dkim_verify(zone.lookups(), stored, 0)[0].result, DkimResult::permerror);
    // A message without a signature gives an empty list, not a verdict that says "none"; a caller
    // must not read the first element unasked.
    EXPECT_TRUE(dkim_verify(zone.lookups(), message, 0).empty());
}

// A header of a great many fields and a signature naming a great many fields that are not
// there: each name is found without a walk over the whole header, so the check ends (here at
// the missing key) rather than spending minutes on names times fields.
TEST(DkimVerifyTest, ManyFieldsAndManyNamesEnd) {
    constexpr int kMany = 600000;  // about 5 MB of header, under what MAXSIZE lets in
    const std::string body = "body\n";
    std::string h = "from";
    std::string filler;
    static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    for (int i = 0; i < kMany; ++i) {
        h += ":n";
        // Writes i in base 36 with the lowest digit first: 0 gives "n", 36 gives "n01" and 37
        // gives "n11". All the names differ, and none equals the filler's "y", so each one is a
        // search that finds nothing.
        for (int n = i; n > 0; n /= 36)
            h += kDigits[n % 36];
        filler += "y:\n";
    }
    // The body hash is the right one for this body, so a mismatch there cannot be what ends the
    // check. The hash is taken over CR LF line ends although the message is stored with LF.
    const std::string bh = base64_encode(dkim_sha256(dkim_simple_body("body\r\n")));
    // The From field stands after all the filler, so even the one signed name that exists lies at
    // the far end of the header.
    const std::string message = "DKIM-Signature: v=1; a=rsa-sha256; d=sign.test; s=none; bh=" + bh +
                                "; h=" + h + "; b=AAAA\n" + filler + "From: ann@sign.test\n\n" +
                                body;
    Zone z;
    const auto verdicts = dkim_verify(z.lookups(), message, 0);
    ASSERT_EQ(verdicts.size(), 1u);
    // The zone is empty, so none._domainkey.sign.test has no record. The reason is compared, and
    // not just the result, to show that the check ended at the key and not at some limit on its
    // way there.
    EXPECT_EQ(verdicts[0].reason, "no key published");
}

TEST(DmarcTest, RecordsAndOrganizationalDomains) {
    const struct {
        const char* text;
        bool valid;
        DmarcPolicy policy;
        // What a record without pct=, or with one that cannot be read, has to yield: the policy
        // then covers all mail. A pct=0 can be read and stays 0.
        int percent = 100;
    } records[] = {
        {"v=DMARC1; p=reject; pct=25", true, DmarcPolicy::reject, 25},
        {"v=DMARC1; p=reject; pct=0", true, DmarcPolicy::reject, 0},
        {"v=DMARC1; p=reject; pct=150", true, DmarcPolicy::reject},  // unreadable: all mail
        {"v=DMARC1; p=reject; pct=-5", true, DmarcPolicy::reject},
        {"v=DMARC1; p=reject; pct=", true, DmarcPolicy::reject},
        {"v=DMARC1; p=reject", true, DmarcPolicy::reject},
        {"v=DMARC1;p=quarantine;sp=none;adkim=s", true, DmarcPolicy::quarantine},
        {"v=DMARC1; rua=mailto:x@y.test", false, DmarcPolicy::none},  // no policy
        {"p=reject; v=DMARC1", false, DmarcPolicy::none},             // version first
        {"v=DMARC1; p=bounce", false, DmarcPolicy::none},
        {"v=spf1 -all", false, DmarcPolicy::none},
    };
    for (const auto& r : records) {
        const auto parsed = dmarc_parse_record(r.text);
        EXPECT_EQ(parsed.has_value(), r.valid) << r.text;
        // Policy and percent are compared only for a record that was accepted. In the rows marked
        // false those two columns have no effect.
        if (parsed) {
            EXPECT_EQ(parsed->policy, r.policy) << r.text;
            EXPECT_EQ(parsed->percent, r.percent) << r.text;
        }
    }
    // The result is in lower case, so domains that differ only in case compare as equal when they
    // are aligned.
    EXPECT_EQ(organizational_domain("mail.Example.test"), "example.test");
    EXPECT_EQ(organizational_domain("example.test"), "example.test");
    // co.uk is a suffix under which others register names, so the organizational domain keeps
    // three labels here. A name that is itself such a suffix has nothing to add and comes back
    // unchanged.
    EXPECT_EQ(organizational_domain("a.b.example.co.uk"), "example.co.uk");
    EXPECT_EQ(organizational_domain("co.uk"), "co.uk");
}

TEST(DmarcTest, AlignmentPoliciesAndFailuresForNow) {
    Zone z;
    // news.org.test has no record of its own. Its check falls back to the one of org.test, and as
    // a subdomain it gets sp=quarantine instead of p=reject.
    z.txt = {
        {"_dmarc.org.test", {"v=DMARC1; p=reject; sp=quarantine"}},
        {"_dmarc.strict.test", {"v=DMARC1; p=reject; adkim=s; aspf=s"}},
        {"_dmarc.half.test", {"v=DMARC1; p=reject; pct=50"}},
        {"_dmarc.halfq.test", {"v=DMARC1; p=quarantine; pct=50"}},
        {"_dmarc.never.test", {"v=DMARC1; p=reject; pct=0"}},
    };
    z.failing = {"_dmarc.down.test"};
    // A list with a single passing signature of the given domain. Whether it counts is then
    // decided by alignment with the From domain alone.
    auto pass_by = [](const std::string& d) {
        DkimVerdict v;
        v.result = DkimResult::pass;
        v.domain = d;
        return std::vector<DkimVerdict>{v};
    };
    // Each row gives the finished SPF and DKIM results, so DMARC is tested apart from both checks.
    // A pass helps only if its domain aligns: SPF for other.test does nothing for org.test, while
    // a signature of mail.org.test does under the relaxed rule.
    const struct {
        const char* what;
        std::string from;
        SpfResult spf;
        std::string spf_domain;
        std::vector<DkimVerdict> dkim;
        DmarcResult result;
        DmarcPolicy policy;
        // A message is in the share when its draw is below pct. With pct=50, draw 49 is in and 50
        // is out; with pct=0 even draw 0 is out; with pct=100 the last draw, 99, is still in.
        int sample = 0;                           // the draw for pct=
        std::optional<DmarcPolicy> applied = {};  // unset: the policy itself
    } cases[] = {
        // pct=50: draws 0 to 49 get the policy, 50 to 99 the next milder one.
        {"in the share",
         "half.test",
         SpfResult::fail,
         "",
         {},
         DmarcResult::fail,
         DmarcPolicy::reject,
         49},
        {"out of the share",
         "half.test",
         SpfResult::fail,
         "",
         {},
         DmarcResult::fail,
         DmarcPolicy::reject,
         50,
         DmarcPolicy::quarantine},
        {"quarantine out of the share",
         "halfq.test",
         SpfResult::fail,
         "",
         {},
         DmarcResult::fail,
         DmarcPolicy::quarantine,
         99,
         DmarcPolicy::none},
        {"pct=0",
         "never.test",
         SpfResult::fail,
         "",
         {},
         DmarcResult::fail,
         DmarcPolicy::reject,
         0,
         DmarcPolicy::quarantine},
        {"pct=100 with the last draw",
         "org.test",
         SpfResult::fail,
         "",
         {},
         DmarcResult::fail,
         DmarcPolicy::reject,
         99},
        {"spf aligned",
         "org.test",
         SpfResult::pass,
         "org.test",
         {},
         DmarcResult::pass,
         DmarcPolicy::reject},
        {"dkim of a subdomain, relaxed", "org.test", SpfResult::fail, "x.test",
         pass_by("mail.org.test"), DmarcResult::pass, DmarcPolicy::reject},
        {"spf pass of another domain",
         "org.test",
         SpfResult::pass,
         "other.test",
         {},
         DmarcResult::fail,
         DmarcPolicy::reject},
        {"subdomain takes sp=",
         "news.org.test",
         SpfResult::fail,
         "",
         {},
         DmarcResult::fail,
         DmarcPolicy::quarantine},
        {"strict wants the same domain", "strict.test", SpfResult::pass, "mail.strict.test",
         pass_by("mail.strict.test"), DmarcResult::fail, DmarcPolicy::reject},
        {"spf not known for now",
         "org.test",
         SpfResult::temperror,
         "org.test",
         {},
         DmarcResult::temperror,
         DmarcPolicy::reject},
        {"record not known for now",
         "down.test",
         SpfResult::fail,
         "",
         {},
         DmarcResult::temperror,
         DmarcPolicy::none},
        {"no record", "none.test", SpfResult::fail, "", {}, DmarcResult::none, DmarcPolicy::none},
        {"no From domain",
         "",
         SpfResult::pass,
         "org.test",
         {},
         DmarcResult::permerror,
         DmarcPolicy::none},
    };
    for (const auto& c : cases) {
        const DmarcVerdict v =
            dmarc_evaluate(z.lookups(), c.from, c.spf, c.spf_domain, c.dkim, c.sample);
        // Being out of the share changes `applied` alone. The result stays fail and `policy` stays
        // what the record asks for, so all three are compared.
        EXPECT_STREQ(dmarc_result_name(v.result), dmarc_result_name(c.result)) << c.what;
        EXPECT_STREQ(dmarc_policy_name(v.policy), dmarc_policy_name(c.policy)) << c.what;
        EXPECT_STREQ(dmarc_policy_name(v.applied), dmarc_policy_name(c.applied.value_or(c.policy)))
            << c.what;
    }
}

TEST(AuthResultsTest, TheFieldReportsEachCheckAndOnlyPlainNames) {
    Zone z;
    // "-all" makes SPF fail for any client and the mail is unsigned, so nothing is left that could
    // align and p=reject applies.
    z.txt = {{"out.test", {"v=spf1 -all"}}, {"_dmarc.out.test", {"v=DMARC1; p=reject"}}};
    ReceivedMail mail{"mx.here.test", client("192.0.2.1"), "helo.test", "x@out.test"};
    const std::string stored = "Received: a\n   b\nFrom: x@out.test\n\nbody\n";
    MailVerdict v = check_mail(z.lookups(), mail, stored, 0);
    // The field is compared as a whole because its layout counts: each check has its own
    // continuation line starting with a tab, and the text ends with the line end that lets it be
    // inserted as it is.
    EXPECT_EQ(v.field,
              "Authentication-Results: mx.here.test;\n\tspf=fail smtp.mailfrom=out.test;\n"
              "\tdkim=none;\n\tdmarc=fail (p=reject) header.from=out.test\n");
    EXPECT_TRUE(v.reject());

    // A failure that pct= leaves out is still a failure, but is not refused.
    z.txt["_dmarc.out.test"] = {"v=DMARC1; p=reject; pct=30"};
    // The draws 29 and 30 are the two sides of pct=30: the first still gets reject, the second
    // gets the next milder policy, quarantine, and is let in.
    mail.sample = 29;
    EXPECT_TRUE(check_mail(z.lookups(), mail, stored, 0).reject());
    mail.sample = 30;
    v = check_mail(z.lookups(), mail, stored, 0);
    EXPECT_FALSE(v.reject());
    // When the applied policy differs from the record's, the field names both, so a reader of the
    // mail can see why a failure under p=reject was delivered.
    EXPECT_NE(v.field.find("\tdmarc=fail (p=reject pct=30 applied=quarantine) header.from="),
              std::string::npos)
        << v.field;

    // The null sender is checked by its HELO name; a From domain that is not a plain name is
    // left out of the field rather than written into it.
    mail.sender = "";
    // A semicolon separates results in this field. A HELO name that holds one would start a new
    // entry, so spf=none stands without any name.
    mail.helo = "bad;name";
    // The From domain runs on over a folded line into "dkim=pass". Written out, it would read like
    // a result of this server; the verdict is permerror with no header.from at all.
    v = check_mail(z.lookups(), mail, "From: <x@evil.test;\n dkim=pass>\n\nbody\n", 0);
    EXPECT_EQ(v.field,
              "Authentication-Results: mx.here.test;\n\tspf=none;\n\tdkim=none;\n"
              "\tdmarc=permerror\n");
}

TEST(AuthResultsTest, TheFieldFollowsTheReceivedLineAndForgedOnesGo) {
    MailVerdict v;
    // The field is written by hand, so the rows test where it goes and what is removed without
    // depending on the checks that would produce it.
    v.field = "Authentication-Results: mx.here.test;\n\tspf=pass\n";
    // A field counts as this server's own if its name matches in any case, also after a fold or
    // with a comment behind it, so the rows spell it those ways. One from other.test or from the
    // longer mx.here.test.evil stays, and so does a matching line in the body.
    const struct {
        const char* what;
        std::string stored;
        std::string result;
    } cases[] = {
        {"lf", "Received: a\n   b\nFrom: x\n\nbody\n",
         "Received: a\n   b\n" + v.field + "From: x\n\nbody\n"},
        {"crlf", "Received: a\r\n   b\r\nFrom: x\r\n\r\nbody\r\n",
         "Received: a\r\n   b\r\nAuthentication-Results: mx.here.test;\r\n\tspf=pass\r\n"
         "From: x\r\n\r\nbody\r\n"},
        {"forged ones dropped, others kept",
         "Received: a\nauthentication-results: MX.here.test; dkim=pass\n"
         "Authentication-Results:\n mx.here.test (sure);\n dmarc=pass\n"
         "Authentication-Results: other.test; spf=fail\n"
         "Authentication-Results: mx.here.test.evil; spf=fail\n\n"
         "Authentication-Results: mx.here.test; in the body\n",
         "Received: a\n" + v.field +
             "Authentication-Results: other.test; spf=fail\n"
             "Authentication-Results: mx.here.test.evil; spf=fail\n\n"
             "Authentication-Results: mx.here.test; in the body\n"},
    };
    for (const auto& c : cases) {
        // Receives the offset of the inserted field. In the first row that is 17, the length of
        // "Received: a\n   b\n", which also shows that the field goes after the whole folded
        // Received line.
        std::size_t at = 0;
        EXPECT_EQ(stored_with_field(c.stored, v, "mx.here.test", at), c.result) << c.what;
        // The new text differs from the old only from the inserted field on.
        EXPECT_EQ(c.result.substr(0, at), c.stored.substr(0, at)) << c.what;
        // 23 is the length of "Authentication-Results:". Together with the check before it, this
        // pins the offset to the exact start of the new field, so text before it need not be
        // written again.
        EXPECT_EQ(c.result.compare(at, 23, "Authentication-Results:"), 0) << c.what;
    }
}

}  // namespace
}  // namespace korvo
