// The SKILL.md format and the export folder: exact rendering, tolerant
// reading, the round trip, and exporting only inside the allowed folders,
// never through a link and never over a file already there.
#include "skillpkg/package.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "skillpkg/export_dir.h"
#include "support/files.h"
#include "support/temp_dir.h"

using namespace kelvra;
using namespace kelvra::skillpkg;
namespace sfs = std::filesystem;

namespace {

// Binary mode writes the bytes as given, with no newline translation.
void Put(const sfs::path& p, const std::string& text) {
  sfs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

Package Pkg(std::string name, std::string content, std::string origin = "") {
  Package p;
  p.Front.Name = std::move(name);
  // Reads the name from its new place, since the parameter has just been moved from. The content
  // is still whole here and is moved only after the description has been taken from it.
  p.Front.Description = DescriptionFor(p.Front.Name, content);
  p.Front.Origin = std::move(origin);
  p.Content = std::move(content);
  return p;
}

}  // namespace

TEST(SkillPackage, RenderWritesTheFrontMatterThenTheContentByteForByte) {
  struct Case {
    const char* what;
    Package pkg;
    std::string want;
  };
  Package full;
  // In member order: name, description, version, author, license, origin. The expected Meta values
  // further down use the same order.
  full.Front = {"Deploy", "Publica o site", "3", "Ana", "MIT", "learned"};
  // Has no newline at the end, and the rendered text must not gain one.
  full.Content = "# Deploy\n\npassos";
  Package bare;
  bare.Front.Name = "Só nome";
  bare.Content = "";
  Package broken;
  broken.Front.Name = "duas\nlinhas";
  // \r and \n each become one space, which is why the expected description has two between "d" and
  // "e".
  broken.Front.Description = "d\r\ne";
  broken.Content = "x\n";
  const Case cases[] = {
      {"every member", full,
       "---\nname: Deploy\ndescription: Publica o site\nversion: 3\nauthor: Ana\nlicense: MIT\norigin: learned\n---\n"
       "# Deploy\n\npassos"},
      {"empty optional members are left out, name and description never", bare,
       "---\nname: Só nome\ndescription: \n---\n"},
      {"a value never spills onto a line of its own", broken, "---\nname: duas linhas\ndescription: d  e\n---\nx\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(Render(c.pkg), c.want) << c.what;
}

TEST(SkillPackage, ParseReadsFrontMatterAndContent) {
  struct Case {
    const char* what;
    std::string text;
    // An empty member stands for a key that is missing from the text; Parse does not tell that
    // apart from an empty value.
    Meta want_meta;
    std::string want_content;
  };
  const Case cases[] = {
      {"plain",
       "---\nname: A\ndescription: B\norigin: learned\n---\ncorpo\n",
       {"A", "B", "", "", "", "learned"},
       "corpo\n"},
      {"byte order mark", "\xEF\xBB\xBF---\nname: A\n---\ncorpo", {"A", "", "", "", "", ""}, "corpo"},
      {"no front matter is all content", "# Título\n\ntexto", {}, "# Título\n\ntexto"},
      {"byte order mark without front matter", "\xEF\xBB\xBFtexto", {}, "texto"},
      // Lines are trimmed, so the \r of each front-matter line goes; only one
      // \n after the closing line is taken, so its \r stays in the content.
      {"CRLF", "---\r\nname: A\r\ndescription: B\r\n---\r\ncorpo\r\n", {"A", "B", "", "", "", ""}, "\r\ncorpo\r\n"},
      {"four dashes close at the third", "---\nname: A\n----\ncorpo", {"A", "", "", "", "", ""}, "-\ncorpo"},
      {"later key wins", "---\nname: A\nname: B\n---\n", {"B", "", "", "", "", ""}, ""},
      {"values are literal, first colon splits, unknown keys and bare lines ignored",
       "---\n  name :  \"A: b\"  \ncolor: red\nsolto\nversion: 1.0\nauthor: Ana\nlicense: MIT\n---\nx",
       {"\"A: b\"", "", "1.0", "Ana", "MIT", ""},
       "x"},
      {"empty front matter", "---\n---\ncorpo", {}, "corpo"},
      {"a later rule stays in the content", "---\nname: A\n---\nx\n---\ny", {"A", "", "", "", "", ""}, "x\n---\ny"},
      {"only one blank line is the separator", "---\nname: A\n---\n\n\nx", {"A", "", "", "", "", ""}, "\n\nx"},
  };
  for (const auto& c : cases) {
    auto got = Parse(c.text);
    ASSERT_TRUE(got) << c.what << ": " << got.error().Text();
    EXPECT_EQ(got->Front.Name, c.want_meta.Name) << c.what;
    EXPECT_EQ(got->Front.Description, c.want_meta.Description) << c.what;
    EXPECT_EQ(got->Front.Version, c.want_meta.Version) << c.what;
    EXPECT_EQ(got->Front.Author, c.want_meta.Author) << c.what;
    EXPECT_EQ(got->Front.License, c.want_meta.License) << c.what;
    EXPECT_EQ(got->Front.Origin, c.want_meta.Origin) << c.what;
    EXPECT_EQ(got->Content, c.want_content) << c.what;
  }
}

TEST(SkillPackage, ParseRefusesAnUnclosedFrontMatter) {
  // An opening line needs just its first three characters to be dashes, so "----" opens a front
  // matter as well and then lacks the closing one. The byte order mark is skipped before that
  // check.
  for (const char* text : {"---\nname: A\ncorpo", "---", "\xEF\xBB\xBF---\nname: A\n", "----\n"}) {
    auto got = Parse(text);
    ASSERT_FALSE(got) << text;
    EXPECT_EQ(got.error().Text(), "frontmatter não fechado");
  }
}

TEST(SkillPackage, RoundTripKeepsNameContentAndOrigin) {
  // These contents could be mistaken for the format itself. They survive because the rendered
  // front matter comes first: the first closing line ends it, and a byte order mark further in is
  // no longer at the start of the text.
  const std::string contents[] = {
      "# Deploy\n\n1. build\n2. publicar\n",
      "",
      "sem quebra no fim",
      "\ncomeça em branco",
      "---\nparece front matter\n---\n",
      "linhas\r\ncom CRLF\r\n",
      "\xEF\xBB\xBF"
      "conteúdo que começa com BOM",
  };
  for (const auto& content : contents) {
    // The name contains a colon of its own. It comes back whole because a line is split at its
    // first colon, the one after the key.
    Package in = Pkg("Deploy: produção", content, "imported");
    auto out = Parse(Render(in));
    ASSERT_TRUE(out) << content;
    EXPECT_EQ(out->Front.Name, in.Front.Name);
    EXPECT_EQ(out->Front.Origin, "imported");
    EXPECT_EQ(out->Content, content);
  }
}

TEST(SkillPackage, DescriptionIsTheFirstLineWithoutHeadingMarks) {
  struct Case {
    std::string content, want;
  };
  // A line counts once something remains after its blanks and heading marks are removed. In the
  // fourth case "#" and the tab line leave nothing, so the third line is taken. When no line
  // qualifies, the name passed in is the answer.
  const Case cases[] = {
      {"# Publicar o site\n\npassos", "Publicar o site"},
      {"\n\n   ##  Sub título  \nresto", "Sub título"},
      {"texto simples\n# depois", "texto simples"},
      {"#\n\t\nprimeira de verdade", "primeira de verdade"},
      {"", "Nome"},
      {"  \n\n ### \n", "Nome"},
  };
  for (const auto& c : cases) EXPECT_EQ(DescriptionFor("Nome", c.content), c.want) << c.content;
}

TEST(SkillPackage, SidecarListsTheLineageAndLeavesOutEmptyMembers) {
  Sidecar sc;
  sc.SkillID = "k1";
  sc.Origin = "learned";
  sc.ActiveGeneration = 2;
  sc.Generations = 2;
  sc.Lineage = {{1, "learned", "", "human"}, {2, "correction", "corrige <passo>", ""}};
  EXPECT_EQ(RenderSidecar(sc),
            "{\n  \"skill_id\": \"k1\",\n  \"origin\": \"learned\",\n  \"active_generation\": 2,\n"
            "  \"generations\": 2,\n  \"lineage\": [\n    {\n      \"generation\": 1,\n"
            "      \"evolution_type\": \"learned\",\n      \"authorship\": \"human\"\n    },\n    {\n"
            "      \"generation\": 2,\n      \"evolution_type\": \"correction\",\n"
            "      \"change_summary\": \"corrige \\u003cpasso\\u003e\"\n    }\n  ]\n}");
  Sidecar bare;
  // The two counters are written even at zero; what disappears is the empty origin and the empty
  // lineage.
  bare.SkillID = "k2";
  EXPECT_EQ(RenderSidecar(bare), "{\n  \"skill_id\": \"k2\",\n  \"active_generation\": 0,\n  \"generations\": 0\n}");
  EXPECT_EQ(*SidecarSkillID(RenderSidecar(sc)), "k1");
  // Broken JSON, a value that is not an object, a missing key, a number and an empty id all give
  // the same answer: no id.
  for (const char* bad : {"", "nada", "[]", "{}", "{\"skill_id\": 3}", "{\"skill_id\": \"\"}"})
    EXPECT_FALSE(SidecarSkillID(bad)) << bad;
}

namespace {

// Names in a folder, "" when it is missing: what an export left behind.
std::string Listing(const sfs::path& dir) {
  // With an error code, a missing folder gives an empty range where the plain form would throw.
  std::error_code ec;
  std::vector<std::string> names;
  for (const auto& e : sfs::directory_iterator(dir, ec)) names.push_back(e.path().filename().string());
  // The order in which a directory is read is not defined, so the names are sorted to compare as
  // one string.
  std::sort(names.begin(), names.end());
  std::string out;
  for (const auto& n : names) out += n + ";";
  return out;
}

}  // namespace

TEST(SkillPackage, WriteDirWritesANewFolderInsideTheRootsOnly) {
  TempDir tmp;
  const sfs::path proj = tmp.path / "proj";
  sfs::create_directories(proj);
  // A second name for the same folder, used below as the root and as part of the target path.
  sfs::create_directory_symlink(proj, tmp.path / "proj-link");
  Sidecar sc;
  sc.SkillID = "k1";
  sc.Generations = 1;
  sc.ActiveGeneration = 1;
  struct Case {
    const char* what;
    std::string root, dir;
    sfs::path want;  // the folder written
  };
  // Each case ends in a different folder, so no case finds the files of an earlier one, which
  // would be refused. In the first, the closing slash must not show up in the answer. In the last,
  // root and target both go through the link, and the answer names the folder it leads to.
  const Case cases[] = {
      {"the root itself", proj.string(), proj.string() + "/", proj / "deploy"},
      {"missing folders below the root are made", proj.string(), (proj / "a" / "b").string(), proj / "a/b/deploy"},
      {"a root named through a link answers the real folder", (tmp.path / "proj-link").string(),
       (tmp.path / "proj-link" / "c").string(), proj / "c/deploy"},
  };
  for (const auto& c : cases) {
    // The slug "deploy" becomes a folder of its own below the requested one, and that is where the
    // files go.
    auto got = WriteDir(c.dir, {c.root}, "deploy", Pkg("Deploy", "v1"), sc);
    ASSERT_TRUE(got) << c.what << ": " << got.error().Text();
    EXPECT_EQ(*got, c.want.string()) << c.what;
    EXPECT_EQ(ReadWholeFile(c.want / "SKILL.md"), Render(Pkg("Deploy", "v1"))) << c.what;
    EXPECT_EQ(ReadWholeFile(c.want / "quarden.meta.json"), RenderSidecar(sc)) << c.what;
    // Exactly these two names: no temporary file may remain beside them.
    EXPECT_EQ(Listing(c.want), "SKILL.md;quarden.meta.json;") << c.what;
    // Both files must be readable by everyone, writable by the owner and not executable (0644).
    for (const char* f : {"SKILL.md", "quarden.meta.json"})
      EXPECT_EQ(sfs::status(c.want / f).permissions() & sfs::perms::all,
                sfs::perms::owner_read | sfs::perms::owner_write | sfs::perms::group_read | sfs::perms::others_read)
          << c.what << " " << f;
  }
}

TEST(SkillPackage, WriteDirRefusesOutsideTheRootsThroughLinksAndOverFiles) {
  TempDir tmp;
  const sfs::path proj = tmp.path / "proj";
  const sfs::path away = tmp.path / "away";
  sfs::create_directories(proj);
  sfs::create_directories(away);
  // Lies inside the root by name but leads out of it, so comparing path text alone would let it
  // through.
  sfs::create_directory_symlink(away, proj / "to-away");
  sfs::create_directories(proj / "slug-link");
  // Here the requested folder is real and inside the root. The link is the slug folder below it,
  // which gets its own message.
  sfs::create_directory_symlink(away, proj / "slug-link" / "x");
  Put(proj / "has-skill" / "x" / "SKILL.md", "de outra pessoa");
  // Holds the same skill id as the sidecar being exported. Even a folder written for the same
  // skill is not overwritten.
  Put(proj / "has-sidecar" / "x" / "quarden.meta.json", "{\"skill_id\":\"k1\"}");
  sfs::create_directories(proj / "dangling" / "x");
  // The target does not exist, so a check that follows links would find no SKILL.md, and writing
  // through the link would create "criado" outside the root. The link itself has to count as a
  // file already there.
  sfs::create_symlink(away / "criado", proj / "dangling" / "x" / "SKILL.md");
  // Taken before any attempt, to show afterwards that the refused exports added and removed
  // nothing.
  const std::map<sfs::path, std::string> before = {
      {proj / "has-skill" / "x", Listing(proj / "has-skill" / "x")},
      {proj / "has-sidecar" / "x", Listing(proj / "has-sidecar" / "x")},
  };
  Sidecar sc;
  sc.SkillID = "k1";
  struct Case {
    const char* what;
    std::string dir;
    ErrorKind kind;
    std::string text;  // "" = not checked
  };
  const std::string outside(kOutsideExportRoots);
  const Case cases[] = {
      {"relative", "relativo/pasta", ErrorKind::Invalid, "dir deve ser um caminho absoluto"},
      {"a sibling of the root", away.string(), ErrorKind::Invalid, outside},
      {"dots climbing out", (proj / ".." / "away").string(), ErrorKind::Invalid, outside},
      {"a link inside the root to a folder outside", (proj / "to-away").string(), ErrorKind::Invalid, outside},
      {"a missing folder under such a link", (proj / "to-away" / "novo").string(), ErrorKind::Invalid, outside},
      {"the slug folder is a link", (proj / "slug-link").string(), ErrorKind::Invalid,
       "a pasta de exportação passa por um link simbólico: " + (proj / "slug-link" / "x").string()},
      {"a SKILL.md is there", (proj / "has-skill").string(), ErrorKind::Conflict,
       "já existe SKILL.md em " + (proj / "has-skill" / "x").string()},
      {"a sidecar alone is there", (proj / "has-sidecar").string(), ErrorKind::Conflict,
       "já existe quarden.meta.json em " + (proj / "has-sidecar" / "x").string()},
      {"a dangling link named SKILL.md", (proj / "dangling").string(), ErrorKind::Conflict, ""},
  };
  for (const auto& c : cases) {
    // The slug is "x" throughout, matching the folders prepared above.
    auto got = WriteDir(c.dir, {proj.string()}, "x", Pkg("X", "novo"), sc);
    ASSERT_FALSE(got) << c.what;
    EXPECT_EQ(got.error().Kind(), c.kind) << c.what;
    if (!c.text.empty()) {
      EXPECT_EQ(got.error().Text(), c.text) << c.what;
    }
  }
  EXPECT_EQ(Listing(away), "") << "nothing reached the folder outside";
  // The refusal has to come before missing folders are made, or "novo" would now exist behind the
  // link.
  EXPECT_FALSE(sfs::exists(proj / "to-away" / "novo"));
  for (const auto& [dir, listing] : before) EXPECT_EQ(Listing(dir), listing) << dir;
  EXPECT_EQ(ReadWholeFile(proj / "has-skill" / "x" / "SKILL.md"), "de outra pessoa");
  EXPECT_EQ(ReadWholeFile(proj / "has-sidecar" / "x" / "quarden.meta.json"), "{\"skill_id\":\"k1\"}");
  // The link is still alone: no sidecar was written before the conflict was found.
  EXPECT_EQ(Listing(proj / "dangling" / "x"), "SKILL.md;");
  // No roots at all (a global skill without an exports folder): nowhere.
  auto none = WriteDir(proj.string(), {}, "x", Pkg("X", "novo"), sc);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Text(), outside);
}

TEST(SkillPackage, WriteDirReportsTheFileSystemError) {
  TempDir tmp;
  Put(tmp.path / "arquivo", "não é pasta");
  Sidecar sc;
  sc.SkillID = "k1";
  // The path is absolute and inside the root, so it passes the checks on where it may write. It
  // names a regular file, though, and no folder "x" can be made below that.
  auto got = WriteDir((tmp.path / "arquivo").string(), {tmp.path.string()}, "x", Pkg("X", "c"), sc);
  ASSERT_FALSE(got);
  // An error from the file system keeps a kind of its own: nothing was there to overwrite, and the
  // path was an allowed one.
  EXPECT_NE(got.error().Kind(), ErrorKind::Conflict);
  EXPECT_NE(got.error().Kind(), ErrorKind::Invalid);
  EXPECT_FALSE(got.error().Text().empty());
}
