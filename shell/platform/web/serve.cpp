#include "serve.h"

#include "mime.h"
#include "text.h"

#include <sys/random.h>
#include <cerrno>
#include <map>
#include <optional>

namespace platform {
namespace {

bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// The path the address asks for, without its leading "/": "index.html" for the origin itself.
std::string requested_path(std::string_view origin, std::string_view address) {
  std::string_view rest = address.substr(0, address.find_first_of("?#"));
  // Only the origin itself, or the origin followed by a path: "tessik://localhostx/..." is
  // another host and gets no file of ours.
  if (rest.substr(0, origin.size()) == origin &&
      (rest.size() == origin.size() || rest[origin.size()] == '/')) {
    rest.remove_prefix(origin.size());
  } else {
    rest = {};
  }
  if (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
  std::string path = text::utf8_lossy(text::percent_decode(rest));
  if (path.empty()) return "index.html";
  if (path.front() == '/') path.erase(0, 1);
  return path;
}

// A nonce as the policy carries it: an unsigned 64-bit number from the system's random source.
std::optional<std::string> fresh_nonce() {
  uint64_t n = 0;
  auto* p = reinterpret_cast<unsigned char*>(&n);
  std::size_t got = 0;
  while (got < sizeof n) {
    const ssize_t r = getrandom(p + got, sizeof n - got, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    got += static_cast<std::size_t>(r);
  }
  return std::to_string(n);
}

// Replaces each occurrence of `placeholder` by its own nonce and returns the nonces in order.
// Should the random source fail, the placeholder stays and no nonce is allowed, so the inline
// element is refused rather than trusted on a guessable value.
std::vector<std::string> replace_nonces(std::string& page, std::string_view placeholder) {
  std::vector<std::string> nonces;
  std::size_t at = 0;
  while ((at = page.find(placeholder, at)) != std::string::npos) {
    std::optional<std::string> nonce = fresh_nonce();
    if (!nonce) break;
    page.replace(at, placeholder.size(), *nonce);
    at += nonce->size();
    nonces.push_back(std::move(*nonce));
  }
  return nonces;
}

std::string_view trim(std::string_view s) {
  const auto space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
  };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// Directive name to its sources. A repeated directive is ignored, as browsers do.
using Policy = std::map<std::string, std::vector<std::string>>;

Policy parse_policy(std::string_view csp) {
  Policy policy;
  while (!csp.empty()) {
    const std::size_t semi = csp.find(';');
    std::string_view piece = trim(csp.substr(0, semi));
    csp = semi == std::string_view::npos ? std::string_view{} : csp.substr(semi + 1);
    std::vector<std::string> words;
    while (!piece.empty()) {
      const std::size_t space = piece.find(' ');
      if (space != 0) words.emplace_back(piece.substr(0, space));
      piece = space == std::string_view::npos ? std::string_view{} : piece.substr(space + 1);
    }
    if (words.empty()) continue;
    std::string name = std::move(words.front());
    words.erase(words.begin());
    policy.emplace(std::move(name), std::move(words));
  }
  return policy;
}

void allow(Policy& policy, const std::string& directive, const std::vector<std::string>& nonces,
           const std::vector<PolicyHash>& hashes, PolicyHashKind kind) {
  std::vector<std::string_view> texts;
  for (const PolicyHash& h : hashes) {
    if (h.kind == kind) texts.push_back(h.text);
  }
  if (nonces.empty() && texts.empty()) return;
  std::vector<std::string>& sources = policy[directive];
  bool has_self = false;
  for (const std::string& s : sources) has_self = has_self || s == "'self'";
  if (!has_self) sources.emplace_back("'self'");
  for (const std::string& n : nonces) sources.push_back("'nonce-" + n + "'");
  for (std::string_view t : texts) sources.emplace_back(t);
}

// std::map keeps the names in ascending byte order, which is the order they are sent in.
std::string write_policy(const Policy& policy) {
  std::string out;
  for (const auto& [name, sources] : policy) {
    if (!out.empty()) out += "; ";
    out += name;
    for (const std::string& s : sources) {
      out += ' ';
      out += s;
    }
  }
  return out;
}

}  // namespace

AppResponse serve_app_request(const AssetTable& table, std::string_view origin,
                              std::string_view csp, std::string_view address) {
  const std::string path = requested_path(origin, address);
  const std::string keys[] = {"/" + path, "/" + path + ".html", "/" + path + "/index.html",
                              "/index.html"};
  std::optional<std::vector<uint8_t>> content;
  std::string_view served_key;
  for (const std::string& key : keys) {
    content = lookup_asset(table, key);
    if (content) {
      served_key = key;
      break;
    }
  }

  AppResponse response;
  response.headers.emplace_back("Access-Control-Allow-Origin", std::string(origin));
  if (!content) {
    response.status = 500;
    response.content_type = "text/plain";
    response.headers.emplace_back("Content-Type", response.content_type);
    const std::string body = "asset not found: " + path;
    response.body.assign(body.begin(), body.end());
    return response;
  }

  const bool is_page = ends_with(served_key, ".html");
  std::string policy_header;
  if (is_page) {
    std::string page = text::utf8_lossy(
        std::string_view(reinterpret_cast<const char*>(content->data()), content->size()));
    const std::vector<std::string> script_nonces = replace_nonces(page, kScriptNoncePlaceholder);
    const std::vector<std::string> style_nonces = replace_nonces(page, kStyleNoncePlaceholder);
    const std::vector<PolicyHash> hashes = policy_hashes(table, served_key);
    Policy policy = parse_policy(csp);
    allow(policy, "script-src", script_nonces, hashes, PolicyHashKind::script);
    allow(policy, "style-src", style_nonces, hashes, PolicyHashKind::style);
    policy_header = write_policy(policy);
    content->assign(page.begin(), page.end());
  }

  response.content_type = std::string(content_type_for(path, content->data(), content->size()));
  response.headers.emplace_back("Content-Type", response.content_type);
  if (is_page) {
    response.headers.emplace_back("Content-Security-Policy", std::move(policy_header));
  }
  response.body = std::move(*content);
  return response;
}

}  // namespace platform
