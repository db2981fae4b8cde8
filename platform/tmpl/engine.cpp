/*
 * Loads a directory of templates once, then renders them by name, also from many threads. A load
 * walks the files in name order, parses them into one shared set of trees, escapes each tree from
 * the default context and compiles the escaped instances. It runs under a once-flag, started by
 * whichever of Load and Render comes first, so functions and settings must be given before either.
 * Faults are kept per name: after a failed load, the templates that did get through can still be
 * rendered.
 */
#include "platform/tmpl/engine.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "platform/base/file.h"
#include "platform/base/html.h"
#include "platform/tmpl/detail/clock.h"
#include "platform/tmpl/detail/escape_pass.h"
#include "platform/tmpl/detail/exec.h"
#include "platform/tmpl/detail/parse.h"

namespace platform::tmpl {

namespace fs = std::filesystem;

struct Engine::Impl {
  std::string directory;
  std::string extension;
  detail::FuncMap funcs;
  bool shortcuts = true;
  std::once_flag once;
  std::atomic<bool> loaded{false};  // a load has begun: no more functions
  std::atomic<bool> ready{false};   // the load is done
  // Written inside the once-flag's call and read by Load only after that call has returned, so it
  // needs no lock.
  Result<> result;
  detail::TreeSet trees;
  std::unique_ptr<detail::EscapePass> escaper;
  struct Entry {
    const detail::Instance* instance;
    // The escaping fault, or that the template does not end in text; Render returns it instead of
    // running the instance.
    std::optional<Error> error;
  };
  // Looked up on every render, by a name that is no string of its own.
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
  };
  std::unordered_map<std::string, Entry, Hash, std::equal_to<>> entries;

  const Entry* find(std::string_view name) const {
    const auto it = entries.find(name);
    return it == entries.end() ? nullptr : &it->second;
  }

  Result<> load();
  Result<> walk(const fs::path& dir, const std::string& prefix);
  Result<> parseFile(const fs::path& path, const std::string& name);
  void escapeAll(Result<>& result);

  // Loads unless done already; the result is that of the load this call did, if any.
  Result<> ensureLoaded() {
    // Renders after the load skip the once-flag's call.
    if (ready.load(std::memory_order_acquire)) return {};
    // A caller that waited while another thread loaded keeps `did` false and gets success: it goes
    // on to whatever names were loaded. Load reads `result` itself, so it reports the fault each
    // time.
    bool did = false;
    std::call_once(once, [&] {
      did = true;
      result = load();
      ready.store(true, std::memory_order_release);
    });
    if (did) return result;
    return {};
  }
};

Engine::Engine(std::string directory, std::string extension) : impl_(std::make_unique<Impl>()) {
  impl_->directory = std::move(directory);
  impl_->extension = std::move(extension);
}

Engine::~Engine() = default;

void Engine::AddFunc(std::string name, Function f) {
  // Once a load has begun, the call is dropped without an error.
  if (impl_->loaded.load()) return;
  impl_->funcs.insert_or_assign(std::move(name), std::move(f));
}

void Engine::SetShortcuts(bool on) {
  if (impl_->loaded.load()) return;
  impl_->shortcuts = on;
}

Result<> Engine::Load() {
  impl_->ensureLoaded();
  return impl_->result;
}

Result<> Engine::Impl::load() {
  loaded = true;
  Result<> r = walk(fs::path(directory), "");
  // Runs after a failed walk too, since this is what fills `entries` for the templates read before
  // the fault.
  escapeAll(r);
  return r;
}

Result<> Engine::Impl::walk(const fs::path& dir, const std::string& prefix) {
  std::error_code ec;
  std::vector<fs::directory_entry> found;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) found.push_back(*it);
  if (ec) return Fail("template: cannot read directory " + dir.string() + ": " + ec.message());
  // The iterator's order is unspecified. Sorting fixes which fault comes first and which of two
  // definitions is read last.
  std::sort(found.begin(), found.end(), [](const fs::directory_entry& a, const fs::directory_entry& b) {
    return a.path().filename().string() < b.path().filename().string();
  });
  for (const fs::directory_entry& e : found) {
    const std::string file = e.path().filename().string();
    const std::string rel = prefix.empty() ? file : prefix + "/" + file;
    // The status is that of the link itself, so a linked directory is not entered and a loop of
    // links cannot make the walk endless.
    if (e.symlink_status(ec).type() == fs::file_type::directory) {
      if (auto r = walk(e.path(), rel); !r) return r;
    } else if (rel.size() >= extension.size() && rel.ends_with(extension)) {
      // "admin/_layout.html" has 18 bytes; less the 5 of ".html", the name is the first 13,
      // "admin/_layout".
      if (auto r = parseFile(e.path(), rel.substr(0, rel.size() - extension.size())); !r) return r;
    }
  }
  return {};
}

Result<> Engine::Impl::parseFile(const fs::path& path, const std::string& name) {
  const Result<std::string> text = ReadWholeFile(path.string());
  if (!text) return Fail("template: " + text.error().Text());
  auto parsed = detail::Parse(name, *text, funcs);
  if (!parsed) return std::unexpected(parsed.error());
  for (auto& tree : *parsed) {
    // An empty definition never replaces one with content.
    auto& slot = trees[tree->name];
    if (!slot || slot->Empty() || !tree->Empty()) slot = std::move(tree);
  }
  return {};
}

void Engine::Impl::escapeAll(Result<>& result) {
  escaper = std::make_unique<detail::EscapePass>(trees);
  for (const auto& [name, tree] : trees) {
    const detail::Instance& inst = escaper->Get(*tree, detail::EscapeContext{});
    Entry entry{&inst, inst.error};
    if (!entry.error && inst.end.state != detail::State::Text) {
      entry.error = Error("template: " + name + ": ends in " + detail::Describe(inst.end) + ", not in text");
    }
    // Only a file's own tree fails the load, and only when nothing failed before it. A faulty
    // define keeps its error in its entry, for renders that name it.
    if (tree->file && entry.error && result) result = std::unexpected(*entry.error);
    entries.emplace(name, std::move(entry));
  }
  // Every instance, callees included, is escaped now.
  escaper->ForEach([](detail::Instance& inst) { detail::Compile(inst.nodes, inst.program); });
}

Result<> Engine::Render(std::string& out, std::string_view name, const Value& values, std::string_view layout,
                        RenderInfo* info) const {
  if (auto r = impl_->ensureLoaded(); !r) return r;
  const Impl::Entry* page = impl_->find(name);
  if (!page) return Fail("render: template " + std::string(name) + " does not exist");
  const Impl::Entry* frame = nullptr;
  if (!layout.empty()) {
    frame = impl_->find(layout);
    if (!frame) return Fail("render: layout " + std::string(layout) + " does not exist");
  }
  if (page->error) return std::unexpected(*page->error);
  if (frame && frame->error) return std::unexpected(*frame->error);
  const detail::Instance& inst = *page->instance;
  const std::size_t start = out.size();
  // The hint is the size of this page's last output, its layout included. A wrong guess costs only
  // memory or a reallocation, so relaxed order is enough.
  out.reserve(start + inst.sizeHint.load(std::memory_order_relaxed));
  // Without a layout `page` stays null, and a template that calls `embed` fails.
  detail::Run run{out, values, frame ? &inst : nullptr, 0, impl_->shortcuts};
  RenderInfo unused;
  const detail::ClockWatch watch(info ? info->validUntil : unused.validUntil);
  auto r = detail::Execute(run, frame ? *frame->instance : inst, values);
  inst.sizeHint.store(out.size() - start, std::memory_order_relaxed);
  return r;
}

std::string HTMLEscape(std::string_view text) { return html::Escape(text); }

}  // namespace platform::tmpl
