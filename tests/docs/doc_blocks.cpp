// The code blocks of the README and of docs/, taken out of the text so that
// the tests build and run them.
//
//   doc_blocks programs OUTDIR NAME... -- PAGE...
//     Every ```cpp block directly after a line "<!-- test: NAME -->" is
//     appended, in page order, to OUTDIR/NAME.cpp, with #line directives
//     naming the page and line it stands on. Each NAME must have blocks and
//     every marked block a NAME of the list.
//
//   doc_blocks commands README SCRIPT COUNT
//     Every ```sh block directly after a line "<!-- set-up command -->" in
//     README: there must be COUNT of them, and each of their lines must be a
//     line of SCRIPT (blanks around it aside).
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

std::string trim(const std::string& s) {
  const auto b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return "";
  const auto e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

bool read_lines(const std::string& path, std::vector<std::string>& lines) {
  std::ifstream in(path);
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return true;
}

struct Block {
  std::string name;  // the marker's text after its keyword
  std::size_t first_line = 0;  // 1-based line of the block's first code line
  std::vector<std::string> lines;
};

// The blocks of the page marked "<!-- KEYWORD NAME -->" and fenced as
// ```LANGUAGE; false with a message on a marker not followed by such a block
// or a block left open.
bool marked_blocks(const std::string& page, const std::vector<std::string>& lines, const std::string& keyword,
                   const std::string& language, std::vector<Block>& blocks) {
  const std::string open = "<!-- " + keyword;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string t = trim(lines[i]);
    if (t.rfind(open, 0) != 0 || t.size() < open.size() + 4 || t.substr(t.size() - 3) != "-->") continue;
    Block b;
    b.name = trim(t.substr(open.size(), t.size() - 3 - open.size()));
    if (i + 1 >= lines.size() || trim(lines[i + 1]) != "```" + language) {
      std::cerr << page << ":" << i + 1 << ": the marker is not followed by a ```" << language << " block\n";
      return false;
    }
    std::size_t j = i + 2;
    b.first_line = j + 1;
    for (; j < lines.size() && trim(lines[j]) != "```"; ++j) b.lines.push_back(lines[j]);
    if (j == lines.size()) {
      std::cerr << page << ":" << i + 2 << ": the block is not closed\n";
      return false;
    }
    blocks.push_back(std::move(b));
    i = j;
  }
  return true;
}

void write_text(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) {
    std::cerr << path << ": cannot be written\n";
    std::exit(1);
  }
}

int programs(const std::string& outdir, const std::vector<std::string>& names,
             const std::vector<std::string>& pages) {
  std::map<std::string, std::string> sources;
  for (const auto& n : names) sources[n];
  bool ok = true;
  for (const auto& page : pages) {
    std::vector<std::string> lines;
    if (!read_lines(page, lines)) {
      std::cerr << page << ": cannot be read\n";
      return 1;
    }
    std::vector<Block> blocks;
    if (!marked_blocks(page, lines, "test:", "cpp", blocks)) return 1;
    for (const auto& b : blocks) {
      auto it = sources.find(b.name);
      if (it == sources.end()) {
        std::cerr << page << ":" << b.first_line - 1 << ": no test program is named \"" << b.name << "\"\n";
        ok = false;
        continue;
      }
      it->second += "#line " + std::to_string(b.first_line) + " \"" + page + "\"\n";
      for (const auto& l : b.lines) it->second += l + "\n";
    }
  }
  for (const auto& [name, text] : sources) {
    if (text.empty()) {
      std::cerr << "no block of the pages belongs to the test program \"" << name << "\"\n";
      ok = false;
      continue;
    }
    write_text(outdir + "/" + name + ".cpp", text);
  }
  return ok ? 0 : 1;
}

int commands(const std::string& readme, const std::string& script, std::size_t count) {
  std::vector<std::string> lines, script_lines;
  if (!read_lines(readme, lines) || !read_lines(script, script_lines)) {
    std::cerr << "cannot read " << readme << " or " << script << "\n";
    return 1;
  }
  std::vector<Block> blocks;
  if (!marked_blocks(readme, lines, "set-up command", "sh", blocks)) return 1;
  if (blocks.size() != count) {
    std::cerr << readme << " shows " << blocks.size() << " set-up commands, not " << count << "\n";
    return 1;
  }
  std::set<std::string> run;
  for (const auto& l : script_lines) run.insert(trim(l));
  bool ok = true;
  for (const auto& b : blocks)
    for (std::size_t k = 0; k < b.lines.size(); ++k) {
      const std::string c = trim(b.lines[k]);
      if (c.empty()) continue;
      if (run.count(c) == 0) {
        std::cerr << readme << ":" << b.first_line + k << ": " << script << " does not run: " << c << "\n";
        ok = false;
      } else {
        std::cout << "runs: " << c << "\n";
      }
    }
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> a(argv + 1, argv + argc);
  if (a.size() >= 2 && a[0] == "programs") {
    std::vector<std::string> names, pages;
    std::size_t i = 2;
    for (; i < a.size() && a[i] != "--"; ++i) names.push_back(a[i]);
    for (++i; i < a.size(); ++i) pages.push_back(a[i]);
    return programs(a[1], names, pages);
  }
  if (a.size() == 4 && a[0] == "commands") return commands(a[1], a[2], std::stoul(a[3]));
  std::cerr << "usage: doc_blocks programs OUTDIR NAME... -- PAGE... | commands README SCRIPT COUNT\n";
  return 2;
}
