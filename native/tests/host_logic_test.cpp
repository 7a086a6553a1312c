// Display-free pieces of the platform services: version order, shortcut texts, the shell's
// open pattern and the configured update key.
#include <gtest/gtest.h>

#include <X11/keysym.h>

#include <regex>

#include "config/app_config.h"
#include "host/logic/accelerator.h"
#include "host/logic/minisign.h"
#include "host/logic/page_keys.h"
#include "host/logic/shell_scope.h"
#include "host/logic/version.h"

using namespace tarvolen;

namespace {

// A text that does not parse records a non-fatal failure naming it, then the caller goes on with a
// default SemVer, so one bad literal does not stop the rest of the test. Use it only for texts
// meant to be valid.
SemVer v(const char* text) {
  auto parsed = parse_version(text);
  EXPECT_TRUE(parsed) << text;
  return parsed.value_or(SemVer{});
}

TEST(HostVersion, PrecedenceFollowsSemanticVersioning) {
  // Each strictly older than the next.
  const char* ascending[] = {"0.1.2",         "0.1.10",       "0.2.0-alpha", "0.2.0-alpha.1",
                             "0.2.0-alpha.beta", "0.2.0-beta.2", "0.2.0-beta.11", "0.2.0",
                             "1.0.0",         "10.0.0"};
  // Ten entries give nine neighbouring pairs; the bound `i + 1` keeps the last index inside the
  // array. Each pair is compared in both directions, so an order that answers "less" both ways
  // fails. The pairs 0.1.2 / 0.1.10 and beta.2 / beta.11 would come out reversed if numbers were
  // compared as text.
  for (size_t i = 0; i + 1 < std::size(ascending); ++i) {
    EXPECT_TRUE(compare_versions(v(ascending[i]), v(ascending[i + 1])) < 0) << ascending[i] << " < " << ascending[i + 1];
    EXPECT_TRUE(compare_versions(v(ascending[i + 1]), v(ascending[i])) > 0) << ascending[i + 1] << " > " << ascending[i];
  }
  // A leading "v" and build metadata change nothing.
  EXPECT_TRUE(compare_versions(v("v0.2.0"), v("0.2.0+build.5")) == 0);
  // text() gives the normal form: the prefix letter, upper case here, and the build metadata are
  // gone, while the pre-release part stays.
  EXPECT_EQ(v("V1.2.3-rc.1+sha.abc").text(), "1.2.3-rc.1");
}

TEST(HostVersion, RefusesWhatIsNotASemanticVersion) {
  // Leading zeros are refused both in the three numbers and in a numeric pre-release part, and "-"
  // or "+" must be followed by something. Only one leading "v" is dropped, so "vv1.2.3" fails.
  // 18446744073709551616 is 2^64, one more than an unsigned 64-bit number holds, so it must be
  // refused and not wrap to 0.
  for (const char* bad : {"", "1.2", "1.2.3.4", "01.2.3", "1.2.3-", "1.2.3-01", "1.2.3+", "x.y.z", "1.2.3 ",
                          "vv1.2.3", "18446744073709551616.0.0"})
    EXPECT_FALSE(parse_version(bad)) << '"' << bad << '"';
}

TEST(HostAccelerator, ReadsShortcutTexts) {
  // Names match in either case. "Command" alone means Super, while "CommandOrControl" means
  // Control. In "Ctrl++" the first plus separates and the second is the key. A letter gives its
  // lower-case keysym even with Shift, which shows only in the modifiers.
  struct Case {
    const char* text;
    unsigned modifiers;
    unsigned keysym;
  } cases[] = {
      {"CommandOrControl+.", kModControl, XK_period},  // Control and the full stop here
      {"CmdOrCtrl+Shift+K", kModControl | kModShift, XK_k},
      {"ctrl+alt+delete", kModControl | kModAlt, XK_Delete},
      {"Super+Space", kModSuper, XK_space},
      {"Command+Period", kModSuper, XK_period},
      {"Ctrl++", kModControl, XK_plus},
      {"Alt+F12", kModAlt, XK_F12},
      {"Shift+7", kModShift, XK_7},
      {"Escape", 0, XK_Escape},
  };
  for (const auto& c : cases) {
    Accelerator a = parse_accelerator(c.text);
    EXPECT_EQ(a.modifiers, c.modifiers) << c.text;
    EXPECT_EQ(a.keysym, c.keysym) << c.text;
  }
  // Compares the whole Accelerator, so a key written as a sign and the same key written by name
  // are interchangeable.
  EXPECT_EQ(parse_accelerator("CommandOrControl+."), parse_accelerator("Control+Period"));
}

TEST(HostAccelerator, RefusesMalformedShortcuts) {
  // Parts before the last must be modifiers, so "A+B" is refused for `A`, not for having two keys.
  // "Ctrl+Shift" has only modifiers and gets its own reason. The reason quotes the part as it was
  // written.
  struct Case {
    const char* text;
    const char* reason;
  } cases[] = {
      {"", "empty part in shortcut"},
      {"Ctrl+", "empty part in shortcut"},
      {"Ctrl+Shift", "shortcut without a key"},
      {"Hyper+A", "unknown modifier `Hyper`"},
      {"A+B", "unknown modifier `A`"},
      {"Ctrl+F25", "unknown key `F25`"},
      {"Ctrl+Foo", "unknown key `Foo`"},
  };
  for (const auto& c : cases) {
    try {
      parse_accelerator(c.text);
      // Without this line a shortcut that is wrongly accepted would skip the catch block and the
      // case would pass unnoticed.
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), c.reason) << c.text;
    }
  }
}

TEST(HostShellScope, OpenAcceptsWebMailAndPhoneTargetsOnly) {
  // The pattern comes from the default configuration, so an edit there is what this test guards. A
  // pattern that is not valid ECMAScript throws std::regex_error here.
  std::regex pattern(default_app_config().shell.open_pattern, std::regex::ECMAScript);
  for (const char* ok : {"https://example.com/a?b=c", "http://localhost:8080", "mailto:ann@example.com", "tel:123456"})
    EXPECT_TRUE(shell_open_allowed(pattern, ok)) << ok;
  for (const char* refused : {"/etc/hosts", "file:///etc/hosts", "ftp://example.com", "javascript:alert(1)",
                              "mailto:", "mailto:a", "https://", "https:// x", "sms:123", ""})
    EXPECT_FALSE(shell_open_allowed(pattern, refused)) << refused;
  EXPECT_EQ(program_refusal("sh"), "program not allowed on the configured shell scope: sh");
}

TEST(HostMinisign, ConfiguredUpdateKeyIsAMinisignPublicKey) {
  // The configured value is Base64 around the whole key text, whose second line is Base64 again.
  // This call removes the outer layer and the parser the inner one.
  MinisignPublicKey key = parse_minisign_public_key(base64_decode(default_app_config().updater.pubkey));
  // 152 characters are 38 Base64 groups of four, which hold 112 to 114 bytes, so a key cut short
  // while being pasted shows up here.
  EXPECT_EQ(default_app_config().updater.pubkey.size(), 152u);
  // The key's comment names the same id as the key bytes.
  std::string text = base64_decode(default_app_config().updater.pubkey);
  EXPECT_NE(text.find(key_id_text(key.key_id)), std::string::npos) << text;
}

TEST(HostMinisign, RefusesMalformedKeysAndSignatures) {
  // The key line holds 42 bytes: the two letters "Ed", eight bytes of key id and 32 of key.
  // Parsing looks only at the form, so filler bytes will do.
  const std::string key_line = base64_encode(std::string("Ed") + std::string(40, 'k'));
  // The well-formed text is accepted first, so each refusal below comes from the one thing changed
  // in it.
  EXPECT_NO_THROW(parse_minisign_public_key("untrusted comment: k\n" + key_line + "\n"));
  // In turn: no key line, 41 bytes where 42 are needed, other algorithm letters, and a line that
  // is not Base64.
  for (const std::string& bad : {std::string("untrusted comment: only a comment\n"),
                                 "untrusted comment: k\n" + base64_encode(std::string("Ed") + std::string(39, 'k')),
                                 "untrusted comment: k\n" + base64_encode(std::string("XX") + std::string(40, 'k')),
                                 std::string("untrusted comment: k\n!!!!\n")})
    EXPECT_THROW(parse_minisign_public_key(bad), std::invalid_argument) << bad;

  // The signature line holds 74 bytes: "ED", eight bytes of key id and 64 of signature. The fourth
  // line holds the 64 bytes of the global signature.
  const std::string sig_line = base64_encode(std::string("ED") + std::string(72, 's'));
  const std::string global_line = base64_encode(std::string(64, 'g'));
  auto sig = parse_minisign_signature("untrusted comment: s\n" + sig_line + "\ntrusted comment: t 1\n" + global_line + "\n");
  // The letters "ED" mark a signature over the hash of the data. Parsing verifies nothing, since
  // the filler bytes here sign nothing.
  EXPECT_TRUE(sig.prehashed);
  EXPECT_EQ(sig.trusted_comment, "t 1");
  // The last two texts have all four lines but are one byte short, 71 for 72 and 63 for 64, so the
  // length of each decoded line is checked too.
  for (const std::string& bad :
       {"untrusted comment: s\n" + sig_line + "\n",                                          // no trusted comment
        "untrusted comment: s\n" + sig_line + "\ncomment: t\n" + global_line + "\n",          // wrong third line
        "untrusted comment: s\n" + base64_encode("ED" + std::string(71, 's')) + "\ntrusted comment: t\n" + global_line,
        "untrusted comment: s\n" + sig_line + "\ntrusted comment: t\n" + base64_encode(std::string(63, 'g'))})
    EXPECT_THROW(parse_minisign_signature(bad), std::invalid_argument) << bad;
}

}  // namespace

namespace tarvolen {
namespace {

// Each row: what happened to the window, then which keys a call may carry. "issue K" is a
// navigation handing K to the next document, "commit" that document being shown.
TEST(HostPageKeys, OnlyTheShownDocumentsKeyIsAccepted) {
  struct Case {
    const char* what;
    std::vector<std::string> steps;
    std::vector<std::string> accepted, refused;
  };
  // committed() is not told which document is shown. When b and c were both issued before one
  // commit, either may be the shown one, so both are accepted and a is dropped. A further commit
  // with nothing newly issued leaves that set as it is.
  const Case cases[] = {
      {"first document", {"issue a", "commit"}, {"a"}, {"", "b"}},
      {"nothing committed yet", {"issue a"}, {}, {"a"}},
      {"a reload on its way: the shown document still calls", {"issue a", "commit", "issue b"}, {"a"}, {"b"}},
      {"the reload committed: the replaced document no longer calls",
       {"issue a", "commit", "issue b", "commit"}, {"b"}, {"a"}},
      {"a navigation started while the last one committed", {"issue a", "commit", "issue b", "issue c", "commit"},
       {"b", "c"}, {"a"}},
      {"a commit with no navigation of ours keeps the keys", {"issue a", "commit", "commit"}, {"a"}, {}},
      {"a later commit after the race still takes its key",
       {"issue a", "commit", "issue b", "issue c", "commit", "commit"}, {"b", "c"}, {"a"}},
  };
  for (const auto& c : cases) {
    // Each row starts from a fresh object; keys left over from the row before would change the
    // result.
    PageKeys keys;
    for (const auto& step : c.steps) {
      // "issue " is six characters long, so substr(6) leaves the key: "issue a" hands over "a".
      // Any step other than "commit" must have that form.
      if (step == "commit") keys.committed();
      else keys.issued(step.substr(6));
    }
    for (const auto& k : c.accepted) EXPECT_TRUE(keys.accepts(k)) << c.what << ": " << k;
    for (const auto& k : c.refused) EXPECT_FALSE(keys.accepts(k)) << c.what << ": " << k;
  }
}

}  // namespace
}  // namespace tarvolen
