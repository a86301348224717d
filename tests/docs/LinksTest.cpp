// The links between the Markdown documents (README.md and docs/): every
// relative link names a file of the source tree, and an anchor names a
// heading of that file, as GitHub makes a heading's anchor.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/TempTree.h"

namespace {

namespace fs = std::filesystem;

std::string ReadText(const fs::path &file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> Lines(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::size_t Indent(const std::string &line) {
  std::size_t spaces = 0;
  for (const char c : line) {
    if (c == ' ')
      ++spaces;
    else if (c == '\t')
      spaces += 4;
    else
      break;
  }
  return spaces;
}

bool IsBlank(const std::string &line) { return line.find_first_not_of(" \t\r") == std::string::npos; }

// The width of a list item's marker and the space after it ("- ", "12. "),
// or 0 when the text does not start a list item.
std::size_t ListMarker(const std::string &text) {
  if (text.size() >= 2 && (text[0] == '-' || text[0] == '*' || text[0] == '+') && text[1] == ' ') return 2;
  std::size_t digits = 0;
  while (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits]))) ++digits;
  if (digits > 0 && digits + 1 < text.size() && (text[digits] == '.' || text[digits] == ')') && text[digits + 1] == ' ')
    return digits + 2;
  return 0;
}

// A Markdown text's lines with code taken out: lines of fenced and indented
// code blocks become empty, and so does the content of code spans, which may
// run over line breaks within a paragraph. Headings and links are looked for
// in what remains; line numbers stay as they were.
std::vector<std::string> ProseLines(const std::string &markdown) {
  std::vector<std::string> lines = Lines(markdown);
  std::string fence;              // the open fence ("```", "~~~~"), or empty
  std::size_t contentColumn = 0;  // where the open list item's text starts; 0 outside lists
  bool afterBlank = true, inIndentedCode = false;
  for (std::string &line : lines) {
    const std::size_t indent = Indent(line);
    const std::string text = line.substr(std::min(line.find_first_not_of(" \t"), line.size()));
    if (!fence.empty()) {
      const std::size_t after = text.find_first_not_of(fence[0]);
      if (text.rfind(fence, 0) == 0 && (after == std::string::npos || IsBlank(text.substr(after)))) fence.clear();
      line.clear();
      continue;
    }
    if (IsBlank(line)) {
      afterBlank = true;
      line.clear();
      continue;
    }
    if ((afterBlank || inIndentedCode) && indent >= contentColumn + 4) {
      inIndentedCode = true;
      line.clear();
      continue;
    }
    inIndentedCode = false;
    if (afterBlank && indent < contentColumn) contentColumn = 0;
    if (indent < contentColumn + 4 && (text.rfind("```", 0) == 0 || text.rfind("~~~", 0) == 0)) {
      fence = text.substr(0, text.find_first_not_of(text[0]));
      afterBlank = false;
      line.clear();
      continue;
    }
    if (const std::size_t marker = ListMarker(text)) contentColumn = indent + marker;
    afterBlank = false;
  }

  // Code spans: a run of backticks opens one that the next run of the same
  // length closes, within the paragraph; an unclosed run is plain text.
  std::size_t first = 0;
  while (first < lines.size()) {
    std::size_t end = first;
    while (end < lines.size() && !lines[end].empty()) ++end;
    std::string block;
    for (std::size_t i = first; i < end; ++i) block += lines[i] + '\n';
    for (std::size_t at = 0; (at = block.find('`', at)) != std::string::npos;) {
      const std::size_t run = block.find_first_not_of('`', at) - at;
      const std::string ticks(run, '`');
      std::size_t close = block.find(ticks, at + run);
      while (close != std::string::npos && close + run < block.size() && block[close + run] == '`')
        close = block.find(ticks, block.find_first_not_of('`', close));
      if (close == std::string::npos) {
        at += run;
        continue;
      }
      for (std::size_t i = at; i < close + run; ++i)
        if (block[i] != '\n') block[i] = ' ';
      at = close + run;
    }
    const std::vector<std::string> blanked = Lines(block);
    for (std::size_t i = first; i < end; ++i) lines[i] = blanked[i - first];
    first = end + 1;
  }
  return lines;
}

// The anchor GitHub gives a heading: its text without inline markup
// (backticks, emphasis stars, a link's target), lower-cased, every character
// but letters, digits, '-', '_' and spaces dropped, and each space made '-'.
// Bytes beyond ASCII are kept, as the letters of other scripts are.
std::string Slug(const std::string &heading) {
  std::string text;
  for (std::size_t i = 0; i < heading.size(); ++i) {
    if (heading[i] == ']' && i + 1 < heading.size() && heading[i + 1] == '(') {
      i = heading.find(')', i);
      if (i == std::string::npos) break;
      continue;
    }
    text += heading[i];
  }
  const std::size_t start = text.find_first_not_of(' ');
  text = start == std::string::npos ? "" : text.substr(start, text.find_last_not_of(' ') - start + 1);
  std::string slug;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte))
      slug += static_cast<char>(std::tolower(byte));
    else if (c == '-' || c == '_' || byte >= 0x80)
      slug += c;
    else if (c == ' ')
      slug += '-';
  }
  return slug;
}

// The anchors of a document's headings ("## Text"); a repeated one is
// numbered as GitHub numbers it: "text", "text-1", "text-2".
std::set<std::string> AnchorsOf(const std::string &markdown) {
  std::set<std::string> anchors;
  std::map<std::string, int> seen;
  const std::vector<std::string> raw = Lines(markdown);
  const std::vector<std::string> prose = ProseLines(markdown);
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (prose[i].empty() || Indent(raw[i]) > 3) continue;
    std::string text = raw[i].substr(Indent(raw[i]));
    const std::size_t level = text.find_first_not_of('#');
    if (level == 0 || level > 6 || level == std::string::npos || (text[level] != ' ' && text[level] != '\t')) continue;
    text = text.substr(level);
    // A closing sequence of #s goes, as does the markup's backticks and stars.
    const std::size_t last = text.find_last_not_of("# \t\r");
    text = last == std::string::npos ? "" : text.substr(0, last + 1);
    std::erase_if(text, [](char c) { return c == '`' || c == '*'; });
    const std::string slug = Slug(text);
    const int count = seen[slug]++;
    anchors.insert(count == 0 ? slug : slug + "-" + std::to_string(count));
  }
  return anchors;
}

struct Link {
  std::size_t line;  // 1 for the first
  std::string target;
};

// The links of a document outside code: inline links and images
// "[text](target "title")", and reference definitions "[name]: target".
std::vector<Link> LinksOf(const std::string &markdown) {
  const std::vector<std::string> lines = ProseLines(markdown);
  std::vector<Link> links;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string &line = lines[i];
    for (std::size_t at = 0; (at = line.find("](", at)) != std::string::npos;) {
      at += 2;
      const std::size_t start = line.find_first_not_of(' ', at);
      if (start == std::string::npos) break;
      std::string target;
      if (line[start] == '<') {
        target = line.substr(start + 1, line.find('>', start) - start - 1);
      } else {
        int depth = 0;
        for (std::size_t j = start; j < line.size() && line[j] != ' '; ++j) {
          if (line[j] == '(') ++depth;
          if (line[j] == ')' && depth-- == 0) break;
          target += line[j];
        }
      }
      links.push_back({i + 1, target});
    }
    const std::string text = line.substr(std::min(line.find_first_not_of(' '), line.size()));
    const std::size_t close = text.find("]:");
    // (Footnotes, "[^1]: text", are no links.)
    if (text.rfind('[', 0) == 0 && text.rfind("[^", 0) != 0 && close != std::string::npos && text.find(']') == close) {
      std::istringstream rest(text.substr(close + 2));
      std::string target;
      if (rest >> target) links.push_back({i + 1, target});
    }
  }
  return links;
}

std::string PercentDecoded(const std::string &text) {
  std::string decoded;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      decoded += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      decoded += text[i];
    }
  }
  return decoded;
}

// "https:", "mailto:", "//host": links that leave the tree, which this
// check leaves alone.
bool IsExternal(const std::string &target) {
  if (target.rfind("//", 0) == 0) return true;
  const std::size_t colon = target.find(':');
  if (colon == std::string::npos || colon == 0) return false;
  return std::all_of(target.begin(), target.begin() + static_cast<std::ptrdiff_t>(colon), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '.' || c == '-';
  });
}

bool IsMarkdown(const fs::path &file) {
  std::string extension = file.extension().string();
  std::transform(extension.begin(), extension.end(), extension.begin(), [](char c) { return std::tolower(c); });
  return extension == ".md";
}

// One line per broken relative link of the documents (paths relative to
// root): "docs/usage.md:12: settings.md#x: ...".
std::vector<std::string> BrokenLinks(const fs::path &root, const std::vector<fs::path> &documents) {
  std::vector<std::string> broken;
  for (const fs::path &document : documents) {
    for (const Link &link : LinksOf(ReadText(root / document))) {
      if (IsExternal(link.target)) continue;
      const std::string where = document.generic_string() + ":" + std::to_string(link.line) + ": " + link.target;
      const std::size_t hash = link.target.find('#');
      const std::string path = PercentDecoded(link.target.substr(0, hash));
      const std::string anchor = hash == std::string::npos ? "" : PercentDecoded(link.target.substr(hash + 1));
      const fs::path named = path.empty()          ? document
                             : path.front() == '/' ? fs::path(path.substr(1))
                                                   : document.parent_path() / path;
      const fs::path relative = named.lexically_normal();
      if (relative.empty() || *relative.begin() == "..") {
        broken.push_back(where + ": leads out of the source tree");
        continue;
      }
      const fs::path file = root / relative;
      if (!fs::exists(file)) {
        broken.push_back(where + ": no such file");
        continue;
      }
      if (anchor.empty()) continue;
      if (!fs::is_regular_file(file) || !IsMarkdown(file)) {
        broken.push_back(where + ": an anchor into a file that is not a Markdown document");
        continue;
      }
      if (!AnchorsOf(ReadText(file)).contains(anchor))
        broken.push_back(where + ": " + relative.generic_string() + " has no heading whose anchor is #" + anchor);
    }
  }
  return broken;
}

// README.md and every Markdown file under docs/, relative to the source tree.
std::vector<fs::path> Documents(const fs::path &root) {
  std::vector<fs::path> documents = {"README.md"};
  for (const auto &entry : fs::recursive_directory_iterator(root / "docs"))
    if (entry.is_regular_file() && IsMarkdown(entry.path())) documents.push_back(entry.path().lexically_relative(root));
  std::sort(documents.begin() + 1, documents.end());
  return documents;
}

std::string Joined(const std::vector<std::string> &lines) {
  std::string text;
  for (const std::string &line : lines) text += line + "\n";
  return text;
}

TEST(MarkdownLinks, EveryRelativeLinkOfTheDocumentsResolves) {
  const fs::path root = RIVIVODOZ_SOURCE_DIR;
  const std::vector<fs::path> documents = Documents(root);
  ASSERT_GT(documents.size(), 1u) << "no documents under docs/";
  const std::vector<std::string> broken = BrokenLinks(root, documents);
  EXPECT_TRUE(broken.empty()) << "broken links:\n" << Joined(broken);
}

// The README is the way in: it links every document under docs/ itself.
TEST(MarkdownLinks, TheReadmeLinksEveryDocument) {
  const fs::path root = RIVIVODOZ_SOURCE_DIR;
  std::set<fs::path> linked;
  for (const Link &link : LinksOf(ReadText(root / "README.md")))
    if (!IsExternal(link.target))
      linked.insert(fs::path(PercentDecoded(link.target.substr(0, link.target.find('#')))).lexically_normal());
  const std::vector<fs::path> documents = Documents(root);
  for (auto document = documents.begin() + 1; document != documents.end(); ++document)
    EXPECT_TRUE(linked.contains(*document)) << "README.md does not link " << document->generic_string();
}

TEST(MarkdownLinks, AnchorsAreMadeAsGithubMakesThem) {
  const std::pair<std::string, std::string> cases[] = {
      {"# Exit statuses", "exit-statuses"},
      {"## The `hardware` clock", "the-hardware-clock"},
      {"## How the program and the plug-in are linked", "how-the-program-and-the-plug-in-are-linked"},
      {"### Formats, fields and rendering hints", "formats-fields-and-rendering-hints"},
      {"## Quick start (fresh Debian machine)", "quick-start-fresh-debian-machine"},
      {"## Lint & fuzz", "lint--fuzz"},
      {"## C++ runtime: `RIVIVODOZ_SYSROOT`", "c-runtime-rivivodoz_sysroot"},
      {"## **Bold** and [a link](other.md) ##", "bold-and-a-link"},
      {"## xml, csv and keyvalue", "xml-csv-and-keyvalue"},
  };
  for (const auto &[heading, anchor] : cases) {
    const std::set<std::string> anchors = AnchorsOf(heading + "\n");
    EXPECT_EQ(anchors, std::set<std::string>{anchor}) << heading;
  }
  EXPECT_EQ(AnchorsOf("## Errors\n\ntext\n\n## Errors\n\n## Errors\n"),
            (std::set<std::string>{"errors", "errors-1", "errors-2"}));
  // Not headings: "#" without a space, a line of code, a shell comment in a block.
  EXPECT_TRUE(AnchorsOf("#hashtag\n\n    # indented code\n\n```\n# fenced\n```\n").empty());
}

// Each case is a README of a small tree whose docs/guide.md has headings; a
// case expects the one complaint it names, or none.
TEST(MarkdownLinks, FindsEachBrokenLinkAndNothingElse) {
  const TestSupport::TempTree tree;
  tree.Write("docs/guide.md",
             "# Guide\n\n## The `hardware` clock\n\n## Repeated\n\n## Repeated\n\n```\n## Not a heading\n```\n");
  tree.Write("docs/data.txt", "text\n");
  struct Case {
    std::string readme;
    std::string complaint;  // empty: none
  };
  const Case cases[] = {
      {"[guide](docs/guide.md)", ""},
      {"[guide](docs/guide.md \"The guide\") and ![alt](docs/data.txt)", ""},
      {"[clock](docs/guide.md#the-hardware-clock), [again](docs/guide.md#repeated-1)", ""},
      {"[docs](docs/) and [root-relative](/docs/guide.md)", ""},
      {"[this page](#readme) [there](https://example.com/missing.md) [mail](mailto:a@example.com)", ""},
      {"[a%20b](docs/guide%2Emd)", ""},
      {"`[code](missing.md)` and ``[code `x`](missing.md)`` and `across\n[lines](missing.md)`", ""},
      {"text\n\n    [indented code](missing.md)\n\n```\n[fenced](missing.md)\n```", ""},
      {"- item\n\n    continued [item](docs/guide.md)", ""},
      {"[gone](docs/gone.md)", "README.md:3: docs/gone.md: no such file"},
      {"text\n[split\nlink](docs/gone.md)", "README.md:5: docs/gone.md: no such file"},
      {"[ref]: docs/gone.md", "README.md:3: docs/gone.md: no such file"},
      {"- item\n\n    continued [item](docs/gone.md)", "README.md:5: docs/gone.md: no such file"},
      {"[up](../outside.md)", "README.md:3: ../outside.md: leads out of the source tree"},
      {"[anchor](docs/guide.md#no-such-heading)",
       "README.md:3: docs/guide.md#no-such-heading: docs/guide.md has no heading whose anchor is #no-such-heading"},
      {"[case](docs/guide.md#The-hardware-clock)",
       "README.md:3: docs/guide.md#The-hardware-clock: docs/guide.md has no heading whose anchor is "
       "#The-hardware-clock"},
      {"[code](docs/guide.md#not-a-heading)",
       "README.md:3: docs/guide.md#not-a-heading: docs/guide.md has no heading whose anchor is #not-a-heading"},
      {"[third](docs/guide.md#repeated-2)",
       "README.md:3: docs/guide.md#repeated-2: docs/guide.md has no heading whose anchor is #repeated-2"},
      {"[here](#nowhere)", "README.md:3: #nowhere: README.md has no heading whose anchor is #nowhere"},
      {"[text](docs/data.txt#L1)",
       "README.md:3: docs/data.txt#L1: an anchor into a file that is not a Markdown document"},
  };
  for (const Case &each : cases) {
    SCOPED_TRACE(each.readme);
    tree.Write("README.md", "# Readme\n\n" + each.readme + "\n");
    const std::vector<std::string> broken = BrokenLinks(tree.Path(), {"README.md"});
    EXPECT_EQ(broken, each.complaint.empty() ? std::vector<std::string>{} : std::vector<std::string>{each.complaint});
  }
}

}  // namespace
