// The SKILL.md format and the export folder: exact rendering, tolerant
// reading, the round trip, and never writing over another skill's files.
#include "skillpkg/package.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/files.h"
#include "support/temp_dir.h"

using namespace kelvra;
using namespace kelvra::skillpkg;
namespace sfs = std::filesystem;

namespace {


void Put(const sfs::path& p, const std::string& text) {
  sfs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

Package Pkg(std::string name, std::string content, std::string origin = "") {
  Package p;
  p.Front.Name = std::move(name);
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
  full.Front = {"Deploy", "Publica o site", "3", "Ana", "MIT", "learned"};
  full.Content = "# Deploy\n\npassos";
  Package bare;
  bare.Front.Name = "Só nome";
  bare.Content = "";
  Package broken;
  broken.Front.Name = "duas\nlinhas";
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
  for (const char* text : {"---\nname: A\ncorpo", "---", "\xEF\xBB\xBF---\nname: A\n", "----\n"}) {
    auto got = Parse(text);
    ASSERT_FALSE(got) << text;
    EXPECT_EQ(got.error().Text(), "frontmatter não fechado");
  }
}

TEST(SkillPackage, RoundTripKeepsNameContentAndOrigin) {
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
  bare.SkillID = "k2";
  EXPECT_EQ(RenderSidecar(bare), "{\n  \"skill_id\": \"k2\",\n  \"active_generation\": 0,\n  \"generations\": 0\n}");
  EXPECT_EQ(*SidecarSkillID(RenderSidecar(sc)), "k1");
  for (const char* bad : {"", "nada", "[]", "{}", "{\"skill_id\": 3}", "{\"skill_id\": \"\"}"})
    EXPECT_FALSE(SidecarSkillID(bad)) << bad;
}

TEST(SkillPackage, WriteDirWritesTheFolderAndRewritesOnlyItsOwnSkill) {
  TempDir tmp;
  const sfs::path target = tmp.path / "out" / "deploy";
  Sidecar mine;
  mine.SkillID = "k1";
  mine.Generations = 1;
  mine.ActiveGeneration = 1;

  auto rel = WriteDir("relativo/pasta", "deploy", Pkg("Deploy", "v1"), mine);
  ASSERT_FALSE(rel);
  EXPECT_EQ(rel.error().Text(), "dir deve ser um caminho absoluto");
  EXPECT_EQ(rel.error().Kind(), ErrorKind::Invalid);

  auto first = WriteDir((tmp.path / "out").string() + "/", "deploy", Pkg("Deploy", "v1"), mine);
  ASSERT_TRUE(first) << first.error().Text();
  EXPECT_EQ(*first, target.string());
  EXPECT_EQ(ReadWholeFile(target / "SKILL.md"), Render(Pkg("Deploy", "v1")));
  EXPECT_EQ(ReadWholeFile(target / "quarden.meta.json"), RenderSidecar(mine));

  // The same skill again: its own folder is brought up to date.
  ASSERT_TRUE(WriteDir((tmp.path / "out").string(), "deploy", Pkg("Deploy", "v2"), mine));
  EXPECT_EQ(ReadWholeFile(target / "SKILL.md"), Render(Pkg("Deploy", "v2")));
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : sfs::directory_iterator(target)) ++entries;
  EXPECT_EQ(entries, 2u) << "no temporary file is left behind";

  // Another skill, a hand-written SKILL.md without sidecar, an unreadable
  // sidecar: each is refused and nothing is written.
  Sidecar other = mine;
  other.SkillID = "k2";
  struct Case {
    const char* what;
    std::string sidecar;  // "" = none
  };
  const Case cases[] = {
      {"sidecar of another skill", RenderSidecar(other)},
      {"no sidecar", ""},
      {"unreadable sidecar", "{não é json"},
  };
  for (const auto& c : cases) {
    const sfs::path dir = tmp.path / c.what;
    Put(dir / "x" / "SKILL.md", "de outra pessoa");
    if (!c.sidecar.empty()) Put(dir / "x" / "quarden.meta.json", c.sidecar);
    auto got = WriteDir(dir.string(), "x", Pkg("X", "novo"), mine);
    ASSERT_FALSE(got) << c.what;
    EXPECT_EQ(got.error().Kind(), ErrorKind::Conflict) << c.what;
    EXPECT_EQ(got.error().Text(), "já existe um SKILL.md de outra skill em " + (dir / "x").string()) << c.what;
    EXPECT_EQ(ReadWholeFile(dir / "x" / "SKILL.md"), "de outra pessoa") << c.what;
    EXPECT_EQ(ReadWholeFile(dir / "x" / "quarden.meta.json"), c.sidecar.empty() ? "<missing>" : c.sidecar) << c.what;
  }

  // A sidecar alone (SKILL.md removed by hand) does not block the export.
  const sfs::path lone = tmp.path / "lone" / "x";
  Put(lone / "quarden.meta.json", RenderSidecar(other));
  ASSERT_TRUE(WriteDir((tmp.path / "lone").string(), "x", Pkg("X", "novo"), mine));
  EXPECT_EQ(ReadWholeFile(lone / "quarden.meta.json"), RenderSidecar(mine));
}

TEST(SkillPackage, WriteDirReportsTheFileSystemError) {
  TempDir tmp;
  Put(tmp.path / "arquivo", "não é pasta");
  Sidecar sc;
  sc.SkillID = "k1";
  auto got = WriteDir((tmp.path / "arquivo").string(), "x", Pkg("X", "c"), sc);
  ASSERT_FALSE(got);
  EXPECT_NE(got.error().Kind(), ErrorKind::Conflict);
  EXPECT_NE(got.error().Kind(), ErrorKind::Invalid);
  EXPECT_FALSE(got.error().Text().empty());
}
