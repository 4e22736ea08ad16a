// What a navigation policy relies on when it reads scheme, host and path, beyond what the
// web-platform-tests data covers; and the round trip parse(href) == parse for every URL of
// that data.

#include "web/url.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "needs_icu.hpp"

namespace quorvane::web {
namespace {

// A failed parse is recorded without ending the test, and a stand-alone "invalid:" URL is
// returned, so callers can chain accessors on the result. The base is borrowed for the call; null
// means there is none.
Url parse_ok(std::string_view input, const Url* base = nullptr) {
  auto url = parse_url(input, base);
  EXPECT_TRUE(url.has_value()) << "input <" << input
                               << "> failed: " << (url ? "" : url.error().message());
  return url ? *std::move(url) : *parse_url("invalid:");
}

TEST(UrlTest, Ipv6HostTextKeepsBracketsAndIsCompressed) {
  // The run of five zero groups shrinks to "::" and the hex digits are lower-cased, so equal
  // addresses compare equal as text. The brackets belong to host(), which lets host_and_port()
  // append ":8080" without ambiguity.
  const Url url = parse_ok("http://[2001:DB8:0:0:0:0:0:1]:8080/x");
  EXPECT_EQ(url.host(), "[2001:db8::1]");
  EXPECT_EQ(url.host_kind(), HostKind::ipv6);
  EXPECT_EQ(url.port(), 8080);
  EXPECT_EQ(url.host_and_port(), "[2001:db8::1]:8080");
  // An embedded dotted address is rewritten in hex: 192.168 becomes c0a8 and 0.1 becomes 1.
  EXPECT_EQ(parse_ok("http://[::ffff:192.168.0.1]/").host(), "[::ffff:c0a8:1]");
  // Refused are a bracket that is not closed and a second "::", since two gaps would leave open
  // how many zeros each stands for.
  EXPECT_FALSE(parse_url("http://[::1/"));
  EXPECT_FALSE(parse_url("http://[1::2::3]/"));
}

TEST(UrlTest, TrailingDotStaysInTheHost) {
  // "quorvane.chat." names the same server but is a different host string.
  const Url url = parse_ok("https://quorvane.chat./chat");
  // The dot also shows in the origin, so comparing either string with the form without the dot
  // gives "different".
  EXPECT_EQ(url.host(), "quorvane.chat.");
  EXPECT_EQ(url.origin(), "https://quorvane.chat.");
}

TEST(UrlTest, PercentEncodedHostCharactersAreDecoded) {
  // The authority is cut out of the input first and its host decoded afterwards. An encoded dot
  // therefore becomes an ordinary label separator, and the second URL really is a subdomain of
  // evil.example. Anything that compares hosts must use this decoded text, not the input.
  EXPECT_EQ(parse_ok("https://quorvane%2Echat/").host(), "quorvane.chat");
  EXPECT_EQ(parse_ok("https://quorvane.chat%2eevil.example/").host(), "quorvane.chat.evil.example");
  EXPECT_EQ(parse_ok("https://%71uorvane.chat/").host(), "quorvane.chat");
  // Decoding must not let a delimiter into the host.
  EXPECT_FALSE(parse_url("https://quorvane.chat%2Fevil.example/"));
  // %40 decodes to "@", but the userinfo has been split off by then, so it would end up inside the
  // host and is refused there.
  EXPECT_FALSE(parse_url("https://quorvane.chat%40evil.example/"));
}

TEST(UrlTest, BackslashIsASlashInSpecialUrls) {
  EXPECT_EQ(parse_ok("https:\\\\quorvane.chat\\chat\\c").href(), "https://quorvane.chat/chat/c");
  // The backslash ends the authority: the host is the one before it.
  const Url url = parse_ok("https://evil.example\\@quorvane.chat/");
  // As the authority is over at the backslash, the "@" that follows is plain path text. It splits
  // off no userinfo, which is why has_credentials() is false.
  EXPECT_EQ(url.host(), "evil.example");
  EXPECT_EQ(url.path(), "/@quorvane.chat/");
  EXPECT_FALSE(url.has_credentials());
  // Not so in other schemes.
  EXPECT_EQ(parse_ok("web+app://host/a\\b").path(), "/a\\b");
}

TEST(UrlTest, TabsAndNewlinesAreRemovedAnywhere) {
  // The removal happens before the input is split into parts, so even a scheme cut in two by a tab
  // is recognized and the line break inside the host does no harm.
  const Url url = parse_ok("\tht\ttps://quor\nvane.chat/ch\r\nat?q\t=1\n");
  EXPECT_EQ(url.href(), "https://quorvane.chat/chat?q=1");
}

TEST(UrlTest, LeadingAndTrailingControlsAndSpacesAreTrimmed) {
  // Trimming concerns the two ends of the input. A space within the host is still an error, as the
  // test on controls shows.
  EXPECT_EQ(parse_ok("\x01 https://quorvane.chat/ \x1F").href(), "https://quorvane.chat/");
}

TEST(UrlTest, SchemeAndHostAreLowerCasedButNotThePath) {
  // Scheme and host can be compared as plain text after parsing. Path, query and fragment keep
  // their case, so "/Chat" and "/chat" remain different.
  const Url url = parse_ok("HTTPS://QuorVane.CHAT/Chat?Q#F");
  EXPECT_EQ(url.scheme(), "https");
  EXPECT_EQ(url.host(), "quorvane.chat");
  EXPECT_EQ(url.path(), "/Chat");
  EXPECT_EQ(url.href(), "https://quorvane.chat/Chat?Q#F");
}

TEST(UrlTest, InternationalDomainsBecomePunycode) {
  // The check stands in the tests that need ICU and not in a fixture, so the other tests of this
  // suite run without it.
  QUORVANE_SKIP_WITHOUT_ICU();
  // The literal is split because a hex escape takes every hex digit that follows: unbroken, \xBC
  // would swallow the "c" of "cher".
  const Url url = parse_ok(
      "https://b\xC3\xBC"
      "cher.example/");
  EXPECT_EQ(url.host(), "xn--bcher-kva.example");
  EXPECT_EQ(url.host_kind(), HostKind::domain);
  // Full-width letters and the ideographic full stop map to ASCII.
  EXPECT_EQ(parse_ok("https://\xEF\xBC\xB1uorvane\xE3\x80\x82"
                     "chat/")
                .host(),
            "quorvane.chat");
  // Upper-case punycode is validated and lower-cased.
  EXPECT_EQ(parse_ok("https://XN--BCHER-KVA.example/").host(), "xn--bcher-kva.example");
  // A label that starts with "xn--" is decoded and checked, not passed through as ordinary ASCII,
  // so a malformed one makes the whole URL fail.
  EXPECT_FALSE(parse_url("https://xn--a.example/"));
  // Parsing the same host again (served from the per-thread cache) gives the same result.
  EXPECT_EQ(parse_ok("https://B\xC3\x9C"
                     "CHER.example/")
                .host(),
            "xn--bcher-kva.example");
}

TEST(UrlTest, IdnaIsNontransitionalAndChecksJoinersAndBidi) {
  QUORVANE_SKIP_WITHOUT_ICU();
  // Nontransitional: sharp s stays itself instead of becoming "ss".
  EXPECT_EQ(parse_ok("http://fa\xC3\x9F.de/").host(), "xn--fa-hia.de");
  // A zero-width joiner is only allowed after a virama.
  EXPECT_FALSE(
      parse_url("http://a\xE2\x80\x8D"
                "b.example/"));
  // The same joiner as above, now directly behind a virama, is accepted and becomes part of the
  // encoded label.
  EXPECT_EQ(parse_ok("http://a\xE0\xA5\x8D\xE2\x80\x8D"
                     "b/")
                .host(),
            "xn--ab-fsf014u");
  // Right-to-left labels must not hold left-to-right letters, nor the other way round.
  EXPECT_EQ(parse_ok("http://a.\xD7\x90/").host(), "a.xn--4db");
  EXPECT_FALSE(
      parse_url("http://\xD7\x90"
                "a/"));
  EXPECT_FALSE(parse_url("http://\xD2\x96\xDA\x92/"));
  // Label and name lengths and hyphen positions are not checked.
  EXPECT_EQ(parse_ok("http://-x-.example/").host(), "-x-.example");
  EXPECT_EQ(parse_ok("http://ab--c.example/").host(), "ab--c.example");
  // 100 letters plus the 8 characters of ".example" make 108. DNS would refuse a label longer than
  // 63, but the parser does not apply that limit.
  EXPECT_EQ(parse_ok("http://" + std::string(100, 'a') + ".example/").host().size(), 108U);
  EXPECT_EQ(parse_ok("http://\xC3\xA9" + std::string(100, 'a') + "/").host().substr(0, 4), "xn--");
}

// Host text and the host it gives; an empty one means the URL must not parse.
struct HostCase {
  std::string_view host;
  std::string_view expected;
};

void expect_hosts(std::initializer_list<HostCase> cases) {
  for (const auto& [host, expected] : cases) {
    // http is a scheme whose hosts go through domain processing, so the rows exercise the IDNA
    // mapping. With another scheme such as web+app the host would be kept as opaque text.
    const auto url = parse_url("http://" + std::string(host) + "/");
    // A failed parse is turned into an empty view. This cannot be confused with a real result,
    // because an http URL without a host does not parse.
    EXPECT_EQ(url ? url->host() : std::string_view(), expected) << host;
  }
}

// '<' and '>' are forbidden in a host, but followed by U+0338 they compose into U+226E and
// U+226F, which IDNA allows: wherever they stand, in any label, between dots IDNA maps to '.'.
TEST(UrlTest, LessAndGreaterThanComposeWithACombiningSolidus) {
  QUORVANE_SKIP_WITHOUT_ICU();
  expect_hosts({
      {"a<\u0338b", "xn--ab-tjv"},
      {"<\u0338a", "xn--a-mgo"},
      {"a<\u0338", "xn--a-ngo"},
      {"<\u0338", "xn--gdh"},
      {"a>\u0338b", "xn--ab-wjv"},
      {"A<\u0338B.EXAMPLE", "xn--ab-tjv.example"},
      {"a%3C%CC%B8b", "xn--ab-tjv"},
      {"a<\u0338.b>\u0338", "xn--a-ngo.xn--b-pgo"},
      {"<\u0338\u3002a", "xn--gdh.a"},
      {"a.<\u0338\uFF0Eb", "a.xn--gdh.b"},
      {"<\u0338\uFF61>\u0338", "xn--gdh.xn--hdh"},
      {"a\uFF0E>\u0338", "a.xn--hdh"},
      // The mark composes with nothing, or with another character: '<' stays.
      {"a<b", ""},
      {"a<b\u0338", ""},
      {"<<\u0338", ""},
      {"a<\u0338.<", ""},
  });
}

// A label whose Punycode decodes to text that starts with "xn--" is refused, in any place and
// case; other hyphens in the third and fourth place are not.
TEST(UrlTest, PunycodeThatDecodesToAPunycodePrefixIsRefused) {
  QUORVANE_SKIP_WITHOUT_ICU();
  // Such a label would look encoded again once it was decoded. The rows put it alone, between
  // other labels and on either side of one that needs encoding, so a good neighbour cannot hide
  // it. The last three rows are the counterpart: "ab--" has its hyphens in the same places and
  // passes.
  expect_hosts({
      {"xn--xn--a--gua", ""},
      {"XN--XN--A--GUA", ""},
      {"xn--xn---epa", ""},
      {"a.xn--xn--a--gua.example", ""},
      {"b\u00FCcher.xn--xn--a--gua", ""},
      {"xn--xn--a--gua.b\u00FCcher", ""},
      {"ab--\u00FC", "xn--ab---3ra"},
      {"ab--c.b\u00FCcher", "ab--c.xn--bcher-kva"},
      {"xn--bcher-kva.ab--c", "xn--bcher-kva.ab--c"},
  });
}

TEST(UrlTest, UserinfoIsSeparatedFromTheHost) {
  // Everything before the "@" is a username, however much it looks like a host. A decision about
  // where the URL leads has to read host().
  const Url url = parse_ok("https://quorvane.chat@evil.example/");
  EXPECT_EQ(url.host(), "evil.example");
  EXPECT_TRUE(url.has_credentials());
  EXPECT_EQ(url.username(), "quorvane.chat");
  EXPECT_EQ(url.password(), "");

  // The last "@" ends the userinfo and the first ":" splits it. The password is thus "p@ss:w",
  // whose own delimiters are written as %40 and %3A so that the serialization parses the same way
  // again.
  const Url with_password = parse_ok("https://us er:p@ss:w@quorvane.chat/");
  EXPECT_EQ(with_password.username(), "us%20er");
  EXPECT_EQ(with_password.password(), "p%40ss%3Aw");
  EXPECT_EQ(with_password.host(), "quorvane.chat");

  // With both name and password empty, the delimiters are dropped from the href, and the URL
  // equals one written without them.
  const Url empty = parse_ok("https://:@quorvane.chat/");
  EXPECT_FALSE(empty.has_credentials());
  EXPECT_EQ(empty.href(), "https://quorvane.chat/");
  EXPECT_FALSE(parse_url("https://user@/"));
}

TEST(UrlTest, PortsOutsideTheRangeOrNotNumbersFail) {
  // The default port of the scheme is stored as absent, so both spellings of a URL serialize
  // alike. The port is read as a number, hence 0443 counts as 443. On http the same 443 is not the
  // default and stays.
  EXPECT_EQ(parse_ok("https://quorvane.chat:443/").port(), std::nullopt);
  EXPECT_EQ(parse_ok("https://quorvane.chat:0443/").port(), std::nullopt);
  EXPECT_EQ(parse_ok("https://quorvane.chat:8443/").port(), 8443);
  EXPECT_EQ(parse_ok("http://quorvane.chat:443/").port(), 443);
  EXPECT_EQ(parse_ok("https://quorvane.chat:/").port(), std::nullopt);
  // 65536 is one more than a 16-bit port can hold. The long number further down does not fit 32
  // bits, so the range has to be checked while digits are added up, before a sum could wrap back
  // into range.
  const auto too_big = parse_url("https://quorvane.chat:65536/");
  ASSERT_FALSE(too_big);
  EXPECT_EQ(too_big.error().kind, UrlError::Kind::invalid_port);
  EXPECT_FALSE(parse_url("https://quorvane.chat:443a/"));
  EXPECT_FALSE(parse_url("https://quorvane.chat:99999999999999999999/"));
}

TEST(UrlTest, Ipv4InEveryNumberForm) {
  // The last part fills all the bytes that are left: in "127.1" the 1 covers three of them. As a
  // single number the address is 127 * 2^24 + 1 = 2130706433. Parts may be hex with 0x or octal
  // with a leading 0, and one trailing dot is ignored.
  for (const char* input : {"http://127.0.0.1/", "http://0x7f.1/", "http://2130706433/",
                            "http://017700000001/", "http://0x7F000001/", "http://127.1/",
                            "http://127.0.1/", "http://127.0.0.1./", "http://%31%32%37.0.0.1/"}) {
    const Url url = parse_ok(input);
    EXPECT_EQ(url.host(), "127.0.0.1") << input;
    EXPECT_EQ(url.host_kind(), HostKind::ipv4) << input;
  }
  // Refused for five parts, for a first part above 255, for a last label that is numeric ("0x"
  // counts as a number) after labels that are not, and for 2^32, one past the largest address.
  // 2^32 - 1 is still accepted.
  EXPECT_FALSE(parse_url("http://1.2.3.4.5/"));
  EXPECT_FALSE(parse_url("http://256.0.0.1/"));
  EXPECT_FALSE(parse_url("http://quorvane.chat.0x/"));
  EXPECT_FALSE(parse_url("http://4294967296/"));
  EXPECT_EQ(parse_ok("http://4294967295/").host(), "255.255.255.255");
  // Only the last label decides: this is a domain.
  EXPECT_EQ(parse_ok("http://1.2.3.example/").host_kind(), HostKind::domain);
}

TEST(UrlTest, QueryAndFragmentTellAbsentFromEmpty) {
  const Url bare = parse_ok("https://quorvane.chat/chat");
  EXPECT_EQ(bare.query(), std::nullopt);
  EXPECT_EQ(bare.fragment(), std::nullopt);
  const Url empty = parse_ok("https://quorvane.chat/chat?#");
  // query() and fragment() return an empty string when the delimiter is there with nothing behind
  // it, and nullopt when it is missing. search() and hash() are empty in both cases, so they
  // cannot tell the two apart.
  EXPECT_EQ(empty.query(), "");
  EXPECT_EQ(empty.fragment(), "");
  EXPECT_EQ(empty.search(), "");
  EXPECT_EQ(empty.hash(), "");
  // search() and hash() include the delimiter, query() and fragment() do not. The quote is encoded
  // as %27 in the query of a special scheme.
  const Url full = parse_ok("https://quorvane.chat/chat?a=1&b='x'#top 1");
  EXPECT_EQ(full.query(), "a=1&b=%27x%27");
  EXPECT_EQ(full.fragment(), "top%201");
  EXPECT_EQ(full.search(), "?a=1&b=%27x%27");
  EXPECT_EQ(full.hash(), "#top%201");
}

TEST(UrlTest, RelativeReferencesResolveAgainstTheChatPage) {
  const Url base = parse_ok("https://quorvane.chat/chat/c/42?model=x#m1");
  // The last segment "42" is dropped before the reference is applied, so ".." climbs from /chat/c/
  // to /chat/.
  EXPECT_EQ(parse_ok("../settings?tab=a", &base).href(),
            "https://quorvane.chat/chat/settings?tab=a");
  EXPECT_EQ(parse_ok("/api/v1", &base).href(), "https://quorvane.chat/api/v1");
  EXPECT_EQ(parse_ok("//cdn.quorvane.chat/x.js", &base).href(), "https://cdn.quorvane.chat/x.js");
  // A reference replaces the part it names and what comes after it. "?q" keeps the path but loses
  // the old query and fragment, "#m2" keeps the query as well, and the empty reference drops just
  // the fragment.
  EXPECT_EQ(parse_ok("?q", &base).href(), "https://quorvane.chat/chat/c/42?q");
  EXPECT_EQ(parse_ok("#m2", &base).href(), "https://quorvane.chat/chat/c/42?model=x#m2");
  EXPECT_EQ(parse_ok("", &base).href(), "https://quorvane.chat/chat/c/42?model=x");
  // With the scheme of the base and no slashes, this is read as a relative path instead of a new
  // host called "next".
  EXPECT_EQ(parse_ok("https:next", &base).href(), "https://quorvane.chat/chat/c/next");
  // The first two ".." remove b and a, the third finds the root and has no effect. In the next
  // line the encoded dots count as dots too, so "%2e%2E" removes "a".
  EXPECT_EQ(parse_ok("/a/./b/../../../c", &base).path(), "/c");
  EXPECT_EQ(parse_ok("/a/%2e%2E/b/%2e/", &base).path(), "/b/");
}

TEST(UrlTest, RelativeReferenceWithoutBaseFails) {
  const auto result = parse_url("/chat");
  ASSERT_FALSE(result);
  // The kind separates "no scheme and nothing to resolve against" from a malformed URL, for
  // callers that want to supply a base.
  EXPECT_EQ(result.error().kind, UrlError::Kind::missing_scheme);
  EXPECT_TRUE(result.error().message().starts_with("invalid URL"));
}

TEST(UrlTest, OriginsOfTheSchemesAPageMeets) {
  // Credentials, path and query are not part of an origin; a port other than the default is.
  EXPECT_EQ(parse_ok("https://user:pw@quorvane.chat:8443/x?y").origin(),
            "https://quorvane.chat:8443");
  EXPECT_EQ(parse_ok("wss://realtime.quorvane.chat/socket").origin(),
            "wss://realtime.quorvane.chat");
  // A blob URL takes its origin from the URL in its path, provided that one is https here; an ftp
  // URL or unparsable text inside gives "null".
  EXPECT_EQ(parse_ok("blob:https://quorvane.chat/5b1e7c9a").origin(), "https://quorvane.chat");
  EXPECT_EQ(parse_ok("blob:ftp://quorvane.chat/x").origin(), "null");
  EXPECT_EQ(parse_ok("blob:not a url").origin(), "null");
  // "null" is not an identity: unrelated URLs such as data:, file: and about: ones all give it, so
  // two equal "null" strings do not mean the same origin.
  EXPECT_EQ(parse_ok("data:text/html,<b>hi</b>").origin(), "null");
  EXPECT_EQ(parse_ok("file:///etc/hosts").origin(), "null");
  EXPECT_EQ(parse_ok("about:blank").origin(), "null");
}

TEST(UrlTest, OpaquePathsAndHostKinds) {
  // No slash follows the scheme, so the rest is one opaque path without authority or segments. The
  // "@" in it therefore separates nothing, and there is no host to report.
  const Url mail = parse_ok("mailto:support@quorvane.chat?subject=Hi there");
  EXPECT_TRUE(mail.has_opaque_path());
  EXPECT_FALSE(mail.has_host());
  EXPECT_EQ(mail.host_kind(), HostKind::none);
  EXPECT_EQ(mail.path(), "support@quorvane.chat");
  EXPECT_EQ(mail.query(), "subject=Hi%20there");

  const Url script = parse_ok("javascript:alert(1)");
  EXPECT_EQ(script.scheme(), "javascript");
  EXPECT_TRUE(script.has_opaque_path());

  EXPECT_EQ(parse_ok("web+app://Host.Name/x").host_kind(), HostKind::opaque);
  EXPECT_EQ(parse_ok("web+app://Host.Name/x").host(), "Host.Name");
  EXPECT_EQ(parse_ok("web+app:///x").host_kind(), HostKind::empty);
  EXPECT_EQ(parse_ok("file:///C:/Users").host_kind(), HostKind::empty);
  // For file URLs "localhost" means the same as no host, so it is removed and both spellings share
  // one href.
  EXPECT_EQ(parse_ok("file://localhost/C:/Users").href(), "file:///C:/Users");
  EXPECT_EQ(parse_ok("web+app:/x").host_kind(), HostKind::none);
  EXPECT_FALSE(parse_ok("web+app:/x").has_opaque_path());
}

TEST(UrlTest, InvalidUtf8IsReadAsReplacementCharacters) {
  // Each broken sequence becomes one U+FFFD, which is EF BF BD in UTF-8. The stray \xFF and the
  // cut-off \xC3 give two of them, while \xE2\x82 is one cut-off sequence and gives one.
  EXPECT_EQ(parse_ok("https://quorvane.chat/\xFF\xC3").path(), "/%EF%BF%BD%EF%BF%BD");
  EXPECT_EQ(parse_ok("https://quorvane.chat/?\xE2\x82").query(), "%EF%BF%BD");
  // In a host the replacement character is not allowed, so the URL fails whether the bad byte
  // comes raw or percent-encoded.
  EXPECT_FALSE(parse_url("https://quorvane\xFF.chat/"));
  EXPECT_FALSE(parse_url("https://quorvane%FF.chat/"));
}

TEST(UrlTest, NulAndOtherControlsNeverReachTheHost) {
  // The length is passed explicitly because a view built from a plain literal would end at the
  // NUL: 21 characters before it, the NUL and 6 after it make 28.
  EXPECT_FALSE(parse_url(std::string_view("https://quorvane.chat\0.evil/", 28)));
  EXPECT_FALSE(parse_url("https://quorvane.chat%00.evil/"));
  EXPECT_FALSE(parse_url("https://quor vane.chat/"));
  // Outside the host a NUL is no error; in the path it is written as %00.
  EXPECT_EQ(parse_ok(std::string_view("https://quorvane.chat/a\0b", 25)).path(), "/a%00b");
}

TEST(UrlTest, AccessorsAreViewsIntoTheSerialization) {
  const Url url = parse_ok("https://user:pw@quorvane.chat:8443/chat?x=1#f");
  const std::string_view href = url.href();
  // Each part must start and end within the buffer of href(), so nothing is copied. It follows
  // that the views are good just as long as the Url they came from. Query and fragment may be
  // dereferenced here because the input has both.
  for (const std::string_view part : {url.scheme(), url.username(), url.password(), url.host(),
                                      url.path(), *url.query(), *url.fragment()}) {
    EXPECT_GE(part.data(), href.data());
    EXPECT_LE(part.data() + part.size(), href.data() + href.size());
  }
  EXPECT_EQ(url.scheme(), "https");
  EXPECT_EQ(url.host(), "quorvane.chat");
  EXPECT_EQ(url.path(), "/chat");
}

TEST(UrlTest, HostParsingOnItsOwn) {
  // The flag selects special-scheme rules. With it, names are lower-cased and "0x7f.1" is read as
  // an IPv4 address; without it, the same text is an opaque host. Bracketed IPv6 is recognized
  // without it as well.
  EXPECT_EQ(parse_host("EXAMPLE.com", true)->serialized, "example.com");
  EXPECT_EQ(parse_host("0x7f.1", true)->kind, HostKind::ipv4);
  EXPECT_EQ(parse_host("0x7f.1", false)->kind, HostKind::opaque);
  EXPECT_EQ(parse_host("[::1]", false)->serialized, "[::1]");
  EXPECT_EQ(parse_host("", false)->kind, HostKind::empty);
  EXPECT_FALSE(parse_host("a b", false));
  EXPECT_FALSE(domain_to_ascii("a<b.example"));
  // The first part lands in the highest byte. value_or(0) turns a failed parse into a plain
  // mismatch instead of an access to an empty result.
  EXPECT_EQ(parse_ipv4("1.2.3.4").value_or(0), 0x01020304U);
  // Of two equally long runs of zeros the first is compressed.
  const auto ipv6 = parse_ipv6("1:0:0:2:0:0:3:4");
  ASSERT_TRUE(ipv6);
  std::string text;
  // Appends to the given string and writes no brackets; those are added where the address becomes
  // a host.
  append_ipv6(text, *ipv6);
  EXPECT_EQ(text, "1::2:0:0:3:4");
}

TEST(UrlTest, DomainToAsciiOnItsOwn) {
  QUORVANE_SKIP_WITHOUT_ICU();
  EXPECT_EQ(domain_to_ascii("B\xC3\xBC"
                            "cher.example")
                .value_or(""),
            "xn--bcher-kva.example");
}

// Serializing and parsing again gives the same URL, for every URL of the conformance data.
TEST(UrlTest, ParsingTheHrefAgainGivesTheSameUrl) {
  std::ifstream file(QUORVANE_TEST_DATA_DIR "/wpt/urltestdata.json");
  // Asserted, because parsing an unopened stream as JSON would report a confusing error instead of
  // the missing data file.
  ASSERT_TRUE(file.is_open());
  const nlohmann::json data = nlohmann::json::parse(file);
  int checked = 0;
  for (std::size_t index = 0; index < data.size(); ++index) {
    const nlohmann::json& entry = data[index];
    // The data array mixes test entries with plain strings that serve as remarks, and those have
    // no fields to read.
    if (!entry.is_object()) continue;
    std::optional<Url> base;
    // A base that is not a string means the input is to be parsed on its own. Entries whose base
    // does not parse are left out, as there is no URL to bring round.
    if (entry.at("base").is_string()) {
      auto parsed_base = parse_url(entry.at("base").get<std::string>());
      if (!parsed_base) continue;
      base = *std::move(parsed_base);
    }
    const auto url = parse_url(entry.at("input").get<std::string>(), base ? &*base : nullptr);
    // Inputs that fail to parse have no href, so the round trip does not apply to them.
    if (!url) continue;
    ++checked;
    // No base is passed this time: an href is absolute and has to parse alone, even if the input
    // was relative.
    const auto again = parse_url(url->href());
    ASSERT_TRUE(again) << "entry " << index << ": <" << url->href() << "> does not parse";
    EXPECT_EQ(again->href(), url->href()) << "entry " << index;
    // Equal text is not enough on its own. Host kind, path and opaqueness are compared too,
    // because the second parse could split the same string at other places.
    EXPECT_EQ(again->host_kind(), url->host_kind()) << "entry " << index;
    EXPECT_EQ(again->path(), url->path()) << "entry " << index;
    EXPECT_EQ(again->has_opaque_path(), url->has_opaque_path()) << "entry " << index;
  }
  // Guards against an empty success: the loop skips entries in four places, and if it skipped
  // nearly all of them the checks above would pass without having tested anything.
  EXPECT_GT(checked, 500);
}

}  // namespace
}  // namespace quorvane::web
