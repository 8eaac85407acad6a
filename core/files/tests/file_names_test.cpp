#include <gtest/gtest.h>

#include <string>

#include "temp_dir.hpp"
#include "tervalo/core/file_names.hpp"

using namespace tervalo::core;
using test_support::TempDir;
using test_support::write_file;

namespace {

struct NameCase {
  std::string received;
  std::string expected;
};

TEST(SanitizeFileName, NameTable) {
  // é takes two bytes in UTF-8, so this is 300 bytes long. The limit of 200 bytes falls exactly
  // after the 100th character.
  const std::string two_byte_150 = [] {
    std::string s;
    for (int i = 0; i < 150; ++i) s += "é";
    return s;
  }();
  // The limit counts bytes of the final name. "CON." and 197 x make 201 bytes; the result is
  // "_CON." and 195 x, again 200, so the added underscore takes its place within the limit. The
  // order of steps shows in "CON", 197 spaces and "xyz": the cut at 200 leaves only spaces after
  // "CON", trimming removes them, and the bare device name still gets its underscore.
  const std::vector<NameCase> cases = {
      {"..\\..\\windows/../..\\win.ini", "win.ini"},
      {"../../etc/passwd", "passwd"},
      {"carpeta/", "archivo"},
      {"informe?.pdf", "informe_.pdf"},
      {"a\"b*c:d<e>f|g", "a_b_c_d_e_f_g"},
      {std::string("x\x01y\x7f", 4) + "\xc2\x85z", "x_y__z"},
      {". . ..", "archivo"},
      {"", "archivo"},
      {" .nota.txt. ", "nota.txt"},
      {"con", "_con"},
      {"CON.txt", "_CON.txt"},
      {"Lpt3.log", "_Lpt3.log"},
      {"nul.tar.gz", "_nul.tar.gz"},
      {"COM0", "COM0"},
      {"CONSOLE", "CONSOLE"},
      {"aux1.txt", "aux1.txt"},
      {std::string(300, 'a'), std::string(200, 'a')},
      {two_byte_150, two_byte_150.substr(0, 200)},
      {std::string(199, 'b') + "é", std::string(199, 'b')},  // the cut would split é: all of it goes
      {"tab\tinside", "tab_inside"},
      {"\xff\xfe.txt", "\xef\xbf\xbd\xef\xbf\xbd.txt"},
      // Characters that would make a name show as something else are dropped.
      {"factura\u202Efdp.exe", "facturafdp.exe"},
      {"a\u200Bb\u200Dc\u2066d\u2069\uFEFF.txt", "abcd.txt"},
      {"\u202Enota.txt\u200B", "nota.txt"},
      // Device names behind spaces, with superscript digits, and the console's own.
      {"CON .txt", "_CON .txt"},
      {"NUL  .log", "_NUL  .log"},
      {"COM\u00B9", "_COM\u00B9"},
      {"LPT\u00B2.txt", "_LPT\u00B2.txt"},
      {"conin$", "_conin$"},
      {"CONOUT$.log", "_CONOUT$.log"},
      {"COM\u00B9x", "COM\u00B9x"},
      // A cut name does not end in a dot or a space either.
      {std::string(199, 'a') + ". b", std::string(199, 'a')},
      {std::string(197, 'a') + " . .xyz", std::string(197, 'a')},
      {"CON" + std::string(197, ' ') + "xyz", "_CON"},
      {"CON." + std::string(197, 'x'), "_CON." + std::string(195, 'x')},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize_file_name(c.received), c.expected) << "for " << c.received;
}

TEST(UniqueDestination, SkipsTakenNamesWithTheNumberBeforeTheExtension) {
  TempDir dir;
  write_file(dir / "foto.jpg", "1");
  write_file(dir / "foto (1).jpg", "2");
  write_file(dir / ".bashrc", "3");
  write_file(dir / "archivo.tar.gz", "4");
  // A check that follows links would find nothing behind this one and call the name free.
  std::filesystem::create_symlink(dir / "nowhere", dir / "roto.txt");  // a dangling link is taken

  // Numbers are tried from 1, and 1 is taken here. The extension starts at the last dot, so
  // "archivo.tar.gz" gets its number before ".gz"; a leading dot starts no extension, so ".bashrc"
  // gets it at the end.
  EXPECT_EQ(unique_destination(dir.path(), "foto.jpg"), dir / "foto (2).jpg");
  EXPECT_EQ(unique_destination(dir.path(), ".bashrc"), dir / ".bashrc (1)");
  EXPECT_EQ(unique_destination(dir.path(), "archivo.tar.gz"), dir / "archivo.tar (1).gz");
  EXPECT_EQ(unique_destination(dir.path(), "roto.txt"), dir / "roto (1).txt");
  EXPECT_EQ(unique_destination(dir.path(), "nuevo"), dir / "nuevo");
}

TEST(UniqueDestination, AnEntryThatCannotBeExaminedIsNotFree) {
  TempDir dir;
  // A "folder" that is a file: every candidate fails with ENOTDIR, for root too. None is free,
  // and the search still ends.
  const auto file = dir / "archivo";
  write_file(file, "x");
  const auto p = unique_destination(file, "x.txt");
  EXPECT_NE(p, file / "x.txt");
  EXPECT_EQ(p.parent_path(), file);
}

TEST(PartPath, AddsTheSuffixAfterTheWholeName) {
  EXPECT_EQ(part_path_for("/d/foto.jpg"), "/d/foto.jpg.tervalo-parte");
  EXPECT_EQ(part_path_for("/d/LEEME"), "/d/LEEME.tervalo-parte");
}

}  // namespace
