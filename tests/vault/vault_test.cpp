// Opening the vault: the key sources (master password, Secret Service through
// a fake and the real secret-tool, macOS keychain through a fake) and the
// check that the key is the one every stored value was written with.
#include "vault/vault.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include "core/process.h"
#include "support/temp_dir.h"
#include "vault/key_source.h"

namespace kelvra::vault {
namespace {

namespace sfs = std::filesystem;

// Fixtures use this to find the fake secret-tool under tests/fakes. A KELVRA_SOURCE_DIR set by the
// build wins over the path worked out from __FILE__.
std::string SourceDir() {
#ifdef KELVRA_SOURCE_DIR
  return KELVRA_SOURCE_DIR;
#else
  // This file is <source>/tests/vault/vault_test.cpp.
  return sfs::path(__FILE__).parent_path().parent_path().parent_path().string();
#endif
}

// A file that can't be opened reads as "". Calls() relies on that when no tool has run yet and
// there is no log.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Replaces the whole file. The temporary stream is closed at the end of the statement, so the text
// is on disk before the next line runs a tool that reads it.
void WriteText(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// regex_match has to cover the whole string, so a wrong length, an upper-case digit or a trailing
// newline all fail.
bool IsLowerHex(const std::string& s, size_t digits) {
  return std::regex_match(s, std::regex("[0-9a-f]{" + std::to_string(digits) + "}"));
}

// The settings the vault reads and writes, in memory. `refuse` makes writes
// of that key fail.
class MapSettings : public SettingsAccessor {
 public:
  // Looks up with find, not operator[], so that a read never adds a key. Many tests compare the
  // whole map before and after an open.
  std::string GetSetting(const std::string& key, const std::string& def) override {
    auto it = values.find(key);
    return it == values.end() ? def : it->second;
  }
  // A refused write returns before the map is touched. The error text is what
  // FailedWritesAreReturned searches for.
  Status SetSetting(const std::string& key, const std::string& value) override {
    if (key == refuse) return Fail("disco cheio");
    values[key] = value;
    return Ok();
  }
  std::map<std::string, std::string> values;
  // Empty by default, which refuses no named setting.
  std::string refuse;
};

// Sets environment variables for one test and restores them after.
class ScopedEnv {
 public:
  void Set(const std::string& key, const std::string& value) {
    // Only the first Set of a key saves the old value. SetUp and FailWith both set the same
    // variable, and saving again would record the test's own value as the one to restore.
    if (!saved_.count(key)) {
      const char* old = ::getenv(key.c_str());
      saved_[key] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    ::setenv(key.c_str(), value.c_str(), 1);
  }
  ~ScopedEnv() {
    // The condition asks whether there was a value, not whether it was empty: a variable that was
    // "" goes back to "", one that was unset is unset again.
    for (auto& [k, v] : saved_) v ? ::setenv(k.c_str(), v->c_str(), 1) : ::unsetenv(k.c_str());
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

// An empty std::function, meaning no sample callback at all, as opposed to a callback that returns
// nullopt.
std::function<std::optional<std::string>()> NoSample() { return nullptr; }
std::function<std::optional<std::string>()> SampleOf(std::string ciphertext) {
  // The lambda returns a copy of its captured text, so it gives the same sample however often it
  // is called.
  return [c = std::move(ciphertext)]() -> std::optional<std::string> { return c; };
}

// Goes straight to OpenWith, past the choice of source in Open. The provider and OpenWith get the
// same settings, so the salt and the check end up in one map. The provider is destroyed on return,
// so the vault handed back has to work without it.
Result<std::unique_ptr<Vault>> OpenWithPassword(MapSettings& settings, const std::string& password,
                                                std::function<std::optional<std::string>()> sample = nullptr) {
  auto provider = NewPasswordProvider(settings, password);
  return OpenWith(settings, *provider, sample);
}

// ---- master password ----

TEST(PasswordSource, FirstOpenWritesSaltAndCheck) {
  MapSettings settings;
  auto v = OpenWithPassword(settings, "correta");
  ASSERT_TRUE(v) << v.error().Text();
  EXPECT_EQ((*v)->source(), "password");
  // 32 hex digits are a salt of 16 bytes. If the salt had not been written, operator[] would give
  // "" and the match would fail.
  EXPECT_TRUE(IsLowerHex(settings.values["vault_salt"], 32)) << settings.values["vault_salt"];
  // The check is the fixed text sealed: 18 bytes + 28, written as hex.
  EXPECT_TRUE(IsLowerHex(settings.values[kCheckSetting], 2 * (18 + 28))) << settings.values[kCheckSetting];
  // Salt and check are the only settings written; neither the password nor the key is stored under
  // some third name.
  EXPECT_EQ(settings.values.size(), 2u);
}

TEST(PasswordSource, SecondOpenReadsWhatTheFirstWrote) {
  MapSettings settings;
  auto first = OpenWithPassword(settings, "correta");
  ASSERT_TRUE(first) << first.error().Text();
  auto sealed = (*first)->Encrypt("sk-123");
  ASSERT_TRUE(sealed);
  // Taken after the first open has written its salt and check, so the comparison at the end covers
  // the second open alone.
  auto before = settings.values;

  auto second = OpenWithPassword(settings, "correta", SampleOf(*sealed));
  ASSERT_TRUE(second) << second.error().Text();
  // The second vault decrypts what the first one sealed, which shows that the same password and
  // the stored salt give the same key again.
  auto plain = (*second)->Decrypt(*sealed);
  ASSERT_TRUE(plain) << plain.error().Text();
  EXPECT_EQ(*plain, "sk-123");
  EXPECT_EQ(settings.values, before) << "an open that verifies writes nothing";
}

TEST(PasswordSource, DifferentStoresGetDifferentSalts) {
  MapSettings a, b;
  // The password is the same on purpose: only the salt can make the keys of the two stores differ.
  ASSERT_TRUE(OpenWithPassword(a, "mesma"));
  ASSERT_TRUE(OpenWithPassword(b, "mesma"));
  EXPECT_NE(a.values["vault_salt"], b.values["vault_salt"]);
}

// A store with values but no check value yet (written before the check
// existed): the sample decides, and the check is written once it verifies.
TEST(PasswordSource, StoreWithoutCheckIsVerifiedBySample) {
  MapSettings settings;
  auto first = OpenWithPassword(settings, "correta");
  ASSERT_TRUE(first);
  auto sealed = (*first)->Encrypt("valor antigo");
  ASSERT_TRUE(sealed);
  // The salt stays, since without it the right password could not give the old key again. Only the
  // check is removed, which leaves the sample as the one way to tell a wrong password.
  settings.values.erase(kCheckSetting);
  auto before = settings.values;

  // The check must not be written before the sample has been decrypted. Otherwise this open would
  // store a check made with the wrong key, and the right password would be refused from then on.
  auto wrong = OpenWithPassword(settings, "errada", SampleOf(*sealed));
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().Text(), "senha mestra incorreta");
  EXPECT_EQ(settings.values, before) << "a wrong password writes no check value";

  auto right = OpenWithPassword(settings, "correta", SampleOf(*sealed));
  ASSERT_TRUE(right) << right.error().Text();
  EXPECT_EQ(*(*right)->Decrypt(*sealed), "valor antigo");
  ASSERT_TRUE(settings.values.count(kCheckSetting));
  // Adding the check must keep the old salt, because a new one would change the key and make the
  // stored values unreadable.
  EXPECT_EQ(settings.values["vault_salt"], before["vault_salt"]);
  // And from now on the check value alone tells a wrong password.
  auto after = settings.values;
  // No sample is passed here, so the refusal can only come from the check written by the open
  // before.
  auto wrong_again = OpenWithPassword(settings, "errada");
  ASSERT_FALSE(wrong_again);
  EXPECT_EQ(wrong_again.error().Text(), "senha mestra incorreta");
  EXPECT_EQ(settings.values, after);
}

// Every refusal leaves the settings exactly as they were.
TEST(PasswordSource, RefusalsWriteNothing) {
  // One good open supplies the material for the table. Salt, check and sample belong to the same
  // key, so each case is refused for the one thing it changes and not because its parts don't
  // match.
  MapSettings opened;
  auto v = OpenWithPassword(opened, "correta");
  ASSERT_TRUE(v);
  const std::string salt = opened.values["vault_salt"], check = opened.values[kCheckSetting];
  const std::string sample = *(*v)->Encrypt("x");

  struct Case {
    const char* name;
    // Both the settings before the open and the ones expected after it. Three of the bad salts
    // separate the possible faults: 32 times 'g' has the right length but no hex digit, substr(1)
    // leaves 31 digits, and adding "00" makes 34. A missing salt is refused when a check or a
    // sample exists, since a new salt would give a different key.
    std::map<std::string, std::string> values;
    std::string password;
    bool with_sample;
    std::string want;
  } cases[] = {
      {"wrong password against the check",
       {{"vault_salt", salt}, {kCheckSetting, check}},
       "errada",
       false,
       "senha mestra incorreta"},
      {"wrong password against the check and a sample",
       {{"vault_salt", salt}, {kCheckSetting, check}},
       "errada",
       true,
       "senha mestra incorreta"},
      {"salt lost while a value exists",
       {},
       "correta",
       true,
       "vault_salt ausente, mas há segredos cifrados: o cofre não pode ser aberto"},
      {"salt lost while the check exists",
       {{kCheckSetting, check}},
       "correta",
       false,
       "vault_salt ausente, mas há segredos cifrados: o cofre não pode ser aberto"},
      {"salt not hex",
       {{"vault_salt", std::string(32, 'g')}, {kCheckSetting, check}},
       "correta",
       false,
       "vault_salt ilegível: o cofre não pode ser aberto"},
      {"salt too short",
       {{"vault_salt", salt.substr(1)}, {kCheckSetting, check}},
       "correta",
       false,
       "vault_salt ilegível: o cofre não pode ser aberto"},
      {"salt too long",
       {{"vault_salt", salt + "00"}},
       "correta",
       true,
       "vault_salt ilegível: o cofre não pode ser aberto"},
      // Even with nothing encrypted, a salt that is there is never replaced.
      {"unreadable salt on an empty store",
       {{"vault_salt", "nada"}},
       "correta",
       false,
       "vault_salt ilegível: o cofre não pode ser aberto"},
      {"empty password", {}, "", false, "senha mestra vazia: nenhuma chave é derivada de uma senha vazia"},
  };
  for (const auto& tc : cases) {
    MapSettings settings;
    settings.values = tc.values;
    auto r = OpenWithPassword(settings, tc.password, tc.with_sample ? SampleOf(sample) : NoSample());
    ASSERT_FALSE(r) << tc.name;
    EXPECT_EQ(r.error().Text(), tc.want) << tc.name;
    // Compares the whole map, so a new salt, a changed check or an added key would each show up.
    EXPECT_EQ(settings.values, tc.values) << tc.name;
  }
}

TEST(PasswordSource, FailedWritesAreReturned) {
  // The two keys stop a first open at different writes. The settings are not compared afterwards,
  // since a salt may already be stored when the check is refused.
  for (std::string key : {"vault_salt", kCheckSetting}) {
    MapSettings settings;
    settings.refuse = key;
    auto r = OpenWithPassword(settings, "correta");
    ASSERT_FALSE(r) << key;
    // Searches for the text instead of comparing all of it, so the vault may put its own context
    // around the settings error.
    EXPECT_NE(r.error().Text().find("disco cheio"), std::string::npos) << r.error().Text();
  }
}

TEST(PasswordSource, UnreadableCheckIsAnErrorNotAWrongPassword) {
  MapSettings settings;
  ASSERT_TRUE(OpenWithPassword(settings, "correta"));
  // The password used below is still the right one. Reporting it as wrong would send the user
  // looking for another password when it is the stored check that is damaged.
  settings.values[kCheckSetting] = "não é hex";
  auto before = settings.values;
  auto r = OpenWithPassword(settings, "correta");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "vault_check ilegível: o cofre não pode ser aberto");
  EXPECT_EQ(settings.values, before);
}

// ---- choosing the source ----

TEST(Open, PasswordComesBeforeTheOsKeyStores) {
  MapSettings settings;
  OpenOptions opts;
  opts.master_password = "correta";
  opts.secret_service = true;
  // Neither tool path exists, so with all three sources enabled the key can only come from the
  // password.
  opts.secret_tool = "/nonexistent/secret-tool";
  opts.keychain = true;
  opts.security_tool = "/nonexistent/security";
  auto v = Open(settings, opts);
  ASSERT_TRUE(v) << v.error().Text();
  EXPECT_EQ((*v)->source(), "password");
}

TEST(Open, UnavailableWithoutAnySource) {
  MapSettings settings;
  auto r = Open(settings, OpenOptions{});
  ASSERT_FALSE(r);
  // The kind is checked as well as the text: it lets a caller tell "no key source" from a key that
  // was refused.
  EXPECT_TRUE(r.error().Is(ErrorKind::Unavailable));
  EXPECT_EQ(r.error().Text(), "cofre indisponível: sem Secret Service (sessão D-Bus) e sem KELVRA_MASTER_PASSWORD");
  EXPECT_TRUE(settings.values.empty());
}

TEST(Open, ProviderErrorsAreReturnedAsTheyAre) {
  // Fails every request and records may_create, which shows what OpenWith decided before it asked
  // for the key.
  class Broken : public KeyProvider {
   public:
    Result<std::string> MasterKey(bool may_create) override {
      asked_create = may_create;
      return Fail("chave-mestra: fonte quebrada");
    }
    std::string Source() const override { return "secret-service"; }
    bool asked_create = false;
  };
  struct Case {
    const char* name;
    // may_create is expected only when there is neither a check nor a sample. Either one means
    // that data sealed with an existing key is around, and a new key could not open it.
    bool with_check, with_sample, want_may_create;
  } cases[] = {{"empty store", false, false, true},
               {"check only", true, false, false},
               {"sample only", false, true, false},
               {"both", true, true, false}};
  for (const auto& tc : cases) {
    MapSettings settings;
    // "00" is no usable check, and "abc" below is no real ciphertext. That doesn't matter here:
    // only their presence counts, because the provider fails before either could be verified.
    if (tc.with_check) settings.values[kCheckSetting] = "00";
    Broken provider;
    auto r = OpenWith(settings, provider, tc.with_sample ? SampleOf("abc") : NoSample());
    ASSERT_FALSE(r) << tc.name;
    EXPECT_EQ(r.error().Text(), "chave-mestra: fonte quebrada") << tc.name;
    EXPECT_EQ(provider.asked_create, tc.want_may_create) << tc.name;
  }
}

// ---- Secret Service through the fake secret-tool ----

constexpr const char* kItem = "item-service=kelvra-master-key-account=kelvra";
// The whole argument line expected in the call log when the key is stored. It names the same two
// attributes as the file name in kItem and has no place for the key.
constexpr const char* kStoreArgs = "store --label=Kelvra service kelvra-master-key account kelvra";

class FakeSecretTool : public ::testing::Test {
 protected:
  void SetUp() override {
    // OpenOptions carries only the path of the program, so the fake gets its directory and its
    // failure mode through the environment.
    env_.Set("KELVRA_FAKE_SECRET_TOOL_DIR", state_.File("keyring"));
    // Clears a mode that may be set in the environment the tests were started from.
    env_.Set("KELVRA_FAKE_SECRET_TOOL_FAIL", "");
    sfs::create_directories(state_.File("keyring"));
  }
  std::string Program() const { return SourceDir() + "/tests/fakes/secret-tool"; }
  Result<std::unique_ptr<Vault>> OpenVault(MapSettings& settings,
                                           std::function<std::optional<std::string>()> sample = nullptr) {
    OpenOptions opts;
    opts.secret_service = true;
    opts.secret_tool = Program();
    opts.sample_ciphertext = std::move(sample);
    return Open(settings, opts);
  }
  void FailWith(const std::string& mode) { env_.Set("KELVRA_FAKE_SECRET_TOOL_FAIL", mode); }
  std::string ItemPath() const { return state_.File("keyring/" + std::string(kItem)); }
  // Gives "" both for a missing item and for an empty one. Where the difference matters, test
  // ItemPath() with exists instead.
  std::string Item() const { return ReadText(ItemPath()); }
  void PutItem(const std::string& text) { WriteText(ItemPath(), text); }
  std::string Calls() const { return ReadText(state_.File("keyring/calls.log")); }
  // A plain search is enough because "store" occurs in no argument of a lookup: the attributes are
  // service and account.
  bool Stored() const { return Calls().find("store") != std::string::npos; }

  // Declared before env_ and so destroyed after it: the environment is restored while the
  // directory it points to still exists.
  TempDir state_;
  ScopedEnv env_;
};

TEST_F(FakeSecretTool, FirstOpenCreatesTheKeyAndLaterOpensReadIt) {
  MapSettings settings;
  auto first = OpenVault(settings);
  ASSERT_TRUE(first) << first.error().Text();
  EXPECT_EQ((*first)->source(), "secret-service");
  const std::string key_hex = Item();
  // 64 hex digits are a key of 32 bytes.
  EXPECT_TRUE(IsLowerHex(key_hex, 64)) << key_hex;
  EXPECT_NE(Calls().find(std::string(kStoreArgs) + "\n"), std::string::npos) << Calls();
  // Command lines can show up in process listings, so the key must not be among the arguments. The
  // log holds those arguments, which makes a search for the key enough.
  EXPECT_EQ(Calls().find(key_hex), std::string::npos) << "the key went on a command line";
  EXPECT_TRUE(settings.values.count(kCheckSetting));
  // This key is stored as it is and not derived from a password, so there is no salt to keep.
  EXPECT_FALSE(settings.values.count("vault_salt"));
  auto sealed = (*first)->Encrypt("ghp_token");
  ASSERT_TRUE(sealed);

  auto second = OpenVault(settings, SampleOf(*sealed));
  ASSERT_TRUE(second) << second.error().Text();
  EXPECT_EQ(*(*second)->Decrypt(*sealed), "ghp_token");
  EXPECT_EQ(Item(), key_hex);
  // The first and last match are the same only if "store" occurs once in the log. The check on
  // kStoreArgs above has already ruled out that it doesn't occur at all.
  EXPECT_EQ(Calls().find("store"), Calls().rfind("store")) << "the second open stored again:\n" << Calls();
}

// An item written by hand or by another version: surrounding white space and
// upper-case digits are read as the same key.
TEST_F(FakeSecretTool, ReadsTheItemTrimmedInEitherCase) {
  MapSettings settings;
  ASSERT_TRUE(OpenVault(settings));
  const std::string key_hex = Item();
  auto upper = key_hex;
  // toupper needs a value in the range of unsigned char. The digits 0 to 9 come back unchanged,
  // only a to f change.
  for (auto& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  for (const std::string& item : {key_hex + "\n", "  " + upper + "\n"}) {
    PutItem(item);
    // No sample is needed to prove that the key is the same: the check written by the first open
    // has to verify with the key read from this item.
    auto v = OpenVault(settings);
    ASSERT_TRUE(v) << v.error().Text();
  }
}

// The tool failed or the item is unusable: an error, never a new key.
TEST_F(FakeSecretTool, FailuresNeverCreateOrReplaceTheKey) {
  // A key that no item in the table holds. In the "item of another key" case the item is well
  // formed, 64 digits for 32 bytes, and is refused only because it can't decrypt this sample.
  Cipher other = *Cipher::New(std::string(32, 'o'));
  const std::string foreign_sample = *other.Encrypt("de outra chave");
  struct Case {
    const char* name;
    std::string fail;                 // KELVRA_FAKE_SECRET_TOOL_FAIL
    // nullopt means there is no item, while "" is an item with no text. The empty one must be
    // reported as malformed, not treated as missing.
    std::optional<std::string> item;  // the item before the open
    bool with_check, with_sample;
    std::string program;  // "" = the fake
    std::string want;
  } cases[] = {
      {"no session bus", "nodbus", std::nullopt, false, false, "",
       "chave-mestra: secret-tool falhou: secret-tool: Cannot autolaunch D-Bus without X11 $DISPLAY"},
      {"locked keyring", "locked", std::nullopt, false, false, "",
       "chave-mestra: secret-tool falhou: secret-tool: Cannot create an item in a locked collection"},
      {"program missing", "", std::nullopt, false, false, "/nonexistent/secret-tool",
       "chave-mestra: secret-tool falhou: exec: \"/nonexistent/secret-tool\": no such file or directory"},
      {"item gone but a value exists", "", std::nullopt, false, true, "",
       "chave-mestra não encontrada no Secret Service, mas há segredos cifrados; recrie o item ou restaure o "
       "chaveiro"},
      {"item gone but the check exists", "", std::nullopt, true, false, "",
       "chave-mestra não encontrada no Secret Service, mas há segredos cifrados; recrie o item ou restaure o "
       "chaveiro"},
      {"item not hex", "", std::string(64, 'z'), false, false, "", "chave-mestra: item do Secret Service malformado"},
      {"item too short", "", std::string(62, 'a'), false, false, "", "chave-mestra: item do Secret Service malformado"},
      {"item empty", "", std::string(), false, true, "", "chave-mestra: item do Secret Service malformado"},
      {"item of another key", "", std::string(64, 'a'), false, true, "",
       "chave-mestra não confere com os segredos guardados"},
      {"store refused", "store", std::nullopt, false, false, "",
       "chave-mestra: secret-tool store falhou: secret-tool: Cannot create an item: the operation was refused"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    // The call log is in this directory too, so clearing it removes both the item and the calls of
    // the case before. Without that, Stored() could report an earlier store.
    sfs::remove_all(state_.File("keyring"));
    sfs::create_directories(state_.File("keyring"));
    if (tc.item) PutItem(*tc.item);
    FailWith(tc.fail);
    MapSettings settings;
    // Its presence is enough to forbid a new key; the open stops at the missing item.
    if (tc.with_check) settings.values[kCheckSetting] = "00";
    auto before = settings.values;
    OpenOptions opts;
    opts.secret_service = true;
    opts.secret_tool = tc.program.empty() ? Program() : tc.program;
    if (tc.with_sample) opts.sample_ciphertext = SampleOf(foreign_sample);
    auto r = Open(settings, opts);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), tc.want);
    EXPECT_EQ(settings.values, before);
    if (tc.item) {
      EXPECT_EQ(Item(), *tc.item) << "the item was overwritten";
    }
    // The "store" case is the only one meant to get as far as storing: its settings are empty and
    // there is no item. There the test is that the refused store left no item behind.
    if (tc.fail != "store") {
      EXPECT_FALSE(Stored()) << Calls();
    } else {
      EXPECT_FALSE(sfs::exists(ItemPath()));
    }
  }
}

// ---- macOS keychain through a fake `security` ----

// Behaves as macOS's `security` for the two commands the vault uses: exit 44
// when the item is not found, the password read twice from standard input
// when -w comes last, and no replacing an existing item without -U.
constexpr const char* kFakeSecurity = R"(#!/usr/bin/env bash
dir=$(dirname "$0")
printf '%s\n' "$*" >> "$dir/calls.log"
if [ -n "$FAKE_SECURITY_FAIL" ]; then
  echo "security: SecKeychainSearchCopyNext: User interaction is not allowed." >&2; exit 36
fi
item="$dir/item"
case "$1" in
  find-generic-password)
    [ -f "$item" ] || { echo "security: SecKeychainSearchCopyNext: The specified item could not be found in the keychain." >&2; exit 44; }
    cat "$item"; echo ;;
  add-generic-password)
    [ "${!#}" = "-w" ] || { echo "password must be read from standard input here" >&2; exit 2; }
    [ ! -f "$item" ] || { echo "security: SecKeychainItemCreateFromContent (<default>): The specified item already exists in the keychain." >&2; exit 45; }
    IFS= read -r first && IFS= read -r again || { echo "security: no password" >&2; exit 1; }
    [ "$first" = "$again" ] || { echo "passwords don't match" >&2; exit 1; }
    printf '%s' "$first" > "$item" ;;
  *) exit 2 ;;
esac
)";

class FakeKeychain : public ::testing::Test {
 protected:
  void SetUp() override {
    // The stream creates the script without execute permission, so its mode has to be set before
    // the vault can run it. The script keeps its item and log in its own directory, which is dir_.
    WriteText(Program(), kFakeSecurity);
    ::chmod(Program().c_str(), 0755);
    // The script tests for a non-empty value, so "" means that it works normally.
    env_.Set("FAKE_SECURITY_FAIL", "");
  }
  std::string Program() const { return dir_.File("security"); }
  Result<std::unique_ptr<Vault>> OpenVault(MapSettings& settings,
                                           std::function<std::optional<std::string>()> sample = nullptr) {
    OpenOptions opts;
    opts.keychain = true;
    opts.security_tool = Program();
    opts.sample_ciphertext = std::move(sample);
    return Open(settings, opts);
  }
  std::string Calls() const { return ReadText(dir_.File("calls.log")); }

  TempDir dir_;
  ScopedEnv env_;
};

TEST_F(FakeKeychain, FirstOpenCreatesTheKeyAndLaterOpensReadIt) {
  MapSettings settings;
  auto first = OpenVault(settings);
  ASSERT_TRUE(first) << first.error().Text();
  EXPECT_EQ((*first)->source(), "keychain");
  // The fake writes the item without a newline but prints it with one. The file therefore holds
  // exactly the digits, and the second open also shows that the vault copes with the newline.
  const std::string key_hex = ReadText(dir_.File("item"));
  EXPECT_TRUE(IsLowerHex(key_hex, 64)) << key_hex;
  // The newline in the expected text proves that -w is the last argument, which is what makes the
  // tool read the password from standard input.
  EXPECT_NE(Calls().find("add-generic-password -a kelvra -s kelvra-master-key -w\n"), std::string::npos) << Calls();
  EXPECT_EQ(Calls().find(key_hex), std::string::npos) << "the key went on a command line";
  auto sealed = (*first)->Encrypt("valor");
  ASSERT_TRUE(sealed);

  auto second = OpenVault(settings, SampleOf(*sealed));
  ASSERT_TRUE(second) << second.error().Text();
  EXPECT_EQ(*(*second)->Decrypt(*sealed), "valor");
  // "add-" occurs once per add command and not in find-generic-password, so equal positions mean
  // that the key was added only once.
  EXPECT_EQ(Calls().find("add-"), Calls().rfind("add-")) << Calls();
}

TEST_F(FakeKeychain, FailuresNeverCreateTheKey) {
  struct Case {
    const char* name;
    // With tool_fails the store is empty and a new key would be allowed. The open must still stop,
    // because the fake exits with 36, and only 44 means that the item was not found.
    bool tool_fails, with_sample;
    std::string want;
  } cases[] = {
      {"keychain refused", true, false,
       "chave-mestra: security falhou: security: SecKeychainSearchCopyNext: User interaction is not allowed."},
      {"item gone but a value exists", false, true,
       "chave-mestra não encontrada no chaveiro do macOS, mas há segredos cifrados; recrie o item ou restaure o "
       "chaveiro"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    env_.Set("FAKE_SECURITY_FAIL", tc.tool_fails ? "1" : "");
    MapSettings settings;
    // The sample is not real ciphertext. It only has to exist, since the open is refused for want
    // of an item before anything is decrypted.
    auto r = OpenVault(settings, tc.with_sample ? SampleOf(std::string(40, 's')) : NoSample());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), tc.want);
    EXPECT_TRUE(settings.values.empty());
    // The log is not cleared between the cases, so this covers the calls of all cases run so far.
    EXPECT_EQ(Calls().find("add-"), std::string::npos) << Calls();
    EXPECT_FALSE(sfs::exists(dir_.File("item")));
  }
}

// ---- the real secret-tool in a private D-Bus session ----

constexpr const char* kInSessionEnv = "KELVRA_VAULT_TEST_IN_DBUS_SESSION";

// Run by RealSecretTool.OpensTwiceInPrivateSession inside its own session
// bus with a fresh, unlocked keyring; skipped anywhere else.
TEST(RealSecretTool, InsidePrivateSession) {
  const char* inside = ::getenv(kInSessionEnv);
  if (!inside || std::string(inside) != "1") GTEST_SKIP() << "runs only inside the private D-Bus session";
  // The daemon has to be running before the first open, because it is what answers secret-tool on
  // this session bus.
  Command daemon;
  daemon.Path = "/usr/bin/gnome-keyring-daemon";
  daemon.Args = {"--unlock", "--components=secrets"};
  daemon.Stdin = "test";  // the new login keyring's password
  auto started = RunProcess(daemon);
  ASSERT_TRUE(started.status) << started.status.error().Text() << ": " << started.Stderr;

  MapSettings settings;
  auto provider = NewSecretServiceProvider();
  auto first = OpenWith(settings, *provider, nullptr);
  ASSERT_TRUE(first) << first.error().Text();
  auto sealed = (*first)->Encrypt("valor real");
  ASSERT_TRUE(sealed);

  // A new provider, so the key has to come back from the keyring and not from anything the first
  // provider might still hold.
  auto again = NewSecretServiceProvider();
  auto second = OpenWith(settings, *again, SampleOf(*sealed));
  ASSERT_TRUE(second) << second.error().Text();
  EXPECT_EQ(*(*second)->Decrypt(*sealed), "valor real");

  // The item is the key as 64 hex digits, readable by the user's own tools.
  Command lookup;
  lookup.Path = "secret-tool";
  lookup.Args = {"lookup", "service", "kelvra-master-key", "account", "kelvra"};
  auto found = RunProcess(lookup);
  ASSERT_TRUE(found.status) << found.Stderr;
  // The match covers all of the output, so the tool must print the 64 digits and nothing after
  // them.
  EXPECT_TRUE(IsLowerHex(found.Stdout, 64));
}

TEST(RealSecretTool, OpensTwiceInPrivateSession) {
  for (const char* tool : {"/usr/bin/secret-tool", "/usr/bin/gnome-keyring-daemon", "/usr/bin/dbus-run-session"})
    if (::access(tool, X_OK) != 0) GTEST_SKIP() << tool << " is not installed (libsecret-tools, gnome-keyring)";
  TempDir home;
  sfs::create_directories(home.File("data"));
  // The XDG rules ask for a runtime directory that only its owner can access, hence the mode set
  // on the next line.
  sfs::create_directories(home.File("run"));
  ::chmod(home.File("run").c_str(), 0700);
  Command cmd;
  cmd.Path = "/usr/bin/dbus-run-session";
  // Starts this same test binary again under the new bus, with a filter that selects only the
  // inner test. That keeps this test from starting itself over and over.
  cmd.Args = {"--", sfs::read_symlink("/proc/self/exe").string(), "--gtest_filter=RealSecretTool.InsidePrivateSession"};
  // Home and the XDG directories all point into the temporary directory, so the keyring is created
  // there and the login keyring of the user running the tests is left alone.
  cmd.Env = {std::string(kInSessionEnv) + "=1",        "HOME=" + home.File(""),
             "XDG_DATA_HOME=" + home.File("data"),     "XDG_RUNTIME_DIR=" + home.File("run"),
             "XDG_CONFIG_HOME=" + home.File("config"), "XDG_CACHE_HOME=" + home.File("cache")};
  auto run = RunProcess(cmd);
  ASSERT_TRUE(run.status) << run.status.error().Text() << "\n" << run.Stdout << run.Stderr;
  // The exit status is not enough: GoogleTest also ends with 0 when the filter matches nothing or
  // the test was skipped. Both print a count of 0 passed tests, so asking for "1 test." proves
  // that the inner test really ran.
  EXPECT_NE(run.Stdout.find("[  PASSED  ] 1 test."), std::string::npos) << run.Stdout;
  EXPECT_EQ(run.Stdout.find("SKIPPED"), std::string::npos) << run.Stdout;
}

}  // namespace
}  // namespace kelvra::vault
