// include_edges SOURCE_ROOT TABLE: the #include edges between the modules of the source
// tree against the table of allowed edges. Fails on an edge the table does not allow, and
// on a table whose edges form a cycle (the layers must run one way); an allowed edge that
// no include uses any more is only reported, so that the table can be tidied.
//
// A module is a top folder; below platform/, tools/ and tests/ each folder is one, and so
// are converter/cli and playback/cli. A tests/ folder inside a module is a module of its own
// (<module>/tests): tests may drive their module from a layer above it.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Edge = std::pair<std::string, std::string>;

struct Use {
    std::string file;
    int line = 0;
    std::string header;
};

std::vector<std::string> Parts(const fs::path& relative_dir) {
    std::vector<std::string> parts;
    for (const fs::path& p : relative_dir)
        parts.push_back(p.string());
    return parts;
}

// The module of a file, from its folder relative to the source root.
std::string ModuleOf(const fs::path& relative_file) {
    const std::vector<std::string> parts = Parts(relative_file.parent_path());
    if (parts.empty()) return ".";
    std::size_t n = 1;
    const std::string& top = parts[0];
    if ((top == "platform" || top == "tools" || top == "tests") && parts.size() > 1) n = 2;
    if ((top == "converter" || top == "playback") && parts.size() > 1 && parts[1] == "cli") n = 2;
    std::string module = parts[0];
    for (std::size_t i = 1; i < n; ++i)
        module += "/" + parts[i];
    if (parts.size() > n && parts[n] == "tests") module += "/tests";
    return module;
}

bool IsSource(const fs::path& p) {
    const std::string ext = p.extension().string();
    return ext == ".h" || ext == ".cpp" || ext == ".hpp" || ext == ".cc";
}

// Folders that are not sources: build trees, the repository's own data, documents.
bool Skipped(const fs::path& relative_dir) {
    const std::string top = relative_dir.begin()->string();
    return top.empty() || top[0] == '.' || top.rfind("build", 0) == 0 || top == "docs";
}

// The header that `#include "name"` in `file` finds: beside the file, from the source
// root, or in a folder that exports its headers by their bare names (converter/,
// converter/cli/). Empty for a header outside the tree (libraries, generated ones).
fs::path Resolve(const fs::path& root, const fs::path& file, const std::string& name) {
    for (const fs::path& base : {file.parent_path(), root, root / "converter", root / "converter/cli"}) {
        const fs::path candidate = base / name;
        std::error_code ec;
        if (fs::is_regular_file(candidate, ec)) return fs::weakly_canonical(candidate);
    }
    return {};
}

bool ReadTable(const std::string& path, std::set<Edge>& allowed) {
    std::ifstream in(path);
    if (!in) {
        std::fprintf(stderr, "include_edges: %s: cannot be read\n", path.c_str());
        return false;
    }
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        if (const std::size_t hash = line.find('#'); hash != std::string::npos) line.erase(hash);
        std::istringstream words(line);
        std::string from, arrow, to, rest;
        if (!(words >> from)) continue;
        if (!(words >> arrow >> to) || arrow != "->" || (words >> rest)) {
            std::fprintf(stderr, "include_edges: %s:%d: not \"module -> module\"\n", path.c_str(), number);
            return false;
        }
        allowed.insert({from, to});
    }
    return true;
}

// A cycle among the allowed edges, as "a -> b -> a"; empty when there is none.
std::string FindCycle(const std::set<Edge>& edges) {
    std::map<std::string, std::vector<std::string>> next;
    for (const Edge& e : edges)
        next[e.first].push_back(e.second);
    std::map<std::string, int> state; // 0 unseen, 1 on the path, 2 done
    std::vector<std::string> path;
    std::string cycle;
    auto visit = [&](auto&& self, const std::string& node) -> bool {
        state[node] = 1;
        path.push_back(node);
        for (const std::string& to : next[node]) {
            if (state[to] == 1) {
                const auto start = std::find(path.begin(), path.end(), to);
                for (auto it = start; it != path.end(); ++it)
                    cycle += *it + " -> ";
                cycle += to;
                return true;
            }
            if (state[to] == 0 && self(self, to)) return true;
        }
        path.pop_back();
        state[node] = 2;
        return false;
    };
    for (const auto& [node, unused] : next) {
        if (state[node] == 0 && visit(visit, node)) return cycle;
    }
    return {};
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: include_edges SOURCE_ROOT TABLE\n");
        return 2;
    }
    const fs::path root = fs::weakly_canonical(argv[1]);
    std::set<Edge> allowed;
    if (!ReadTable(argv[2], allowed)) return 1;

    std::map<Edge, Use> used; // the first include of each edge, to name it
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const fs::path relative = fs::relative(it->path(), root);
        if (it->is_directory()) {
            if (Skipped(relative)) it.disable_recursion_pending();
            continue;
        }
        if (!it->is_regular_file() || !IsSource(it->path())) continue;
        const std::string from = ModuleOf(relative);
        std::ifstream in(it->path());
        std::string line;
        int number = 0;
        while (std::getline(in, line)) {
            ++number;
            const std::size_t hash = line.find_first_not_of(" \t");
            if (hash == std::string::npos || line.compare(hash, 8, "#include") != 0) continue;
            const std::size_t open = line.find('"', hash);
            const std::size_t close = open == std::string::npos ? open : line.find('"', open + 1);
            if (close == std::string::npos) continue;
            const std::string name = line.substr(open + 1, close - open - 1);
            const fs::path header = Resolve(root, it->path(), name);
            if (header.empty()) continue;
            const std::string to = ModuleOf(fs::relative(header, root));
            if (to == from) continue;
            used.emplace(Edge{from, to}, Use{relative.string(), number, name});
        }
    }

    int failures = 0;
    for (const auto& [edge, use] : used) {
        if (allowed.count(edge) != 0) continue;
        std::fprintf(stderr, "include_edges: %s -> %s is not an allowed edge (%s:%d includes \"%s\")\n",
                     edge.first.c_str(), edge.second.c_str(), use.file.c_str(), use.line, use.header.c_str());
        ++failures;
    }
    if (const std::string cycle = FindCycle(allowed); !cycle.empty()) {
        std::fprintf(stderr, "include_edges: %s: the allowed edges form a cycle: %s\n", argv[2],
                     cycle.c_str());
        ++failures;
    }
    for (const Edge& edge : allowed) {
        if (used.count(edge) == 0)
            std::printf("include_edges: %s -> %s is allowed but no include uses it\n", edge.first.c_str(),
                        edge.second.c_str());
    }
    if (failures == 0) std::printf("include_edges: %zu edges, all allowed\n", used.size());
    return failures == 0 ? 0 : 1;
}
