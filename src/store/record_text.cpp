#include "store/record_text.h"

#include <algorithm>
#include <cstring>

namespace tavrin {

namespace {

constexpr unsigned char kLineFeed[2] = {0x0A, 0x00};

bool IsLineFeedAt(ByteView text, std::size_t byteOffset) {
  return text[byteOffset] == 0x0A && text[byteOffset + 1] == 0x00;
}

// One non-empty piece of the text: bytes [begin, end), and next, the offset just past the U+000A
// that ends it (or the end of the text).
struct Piece {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::size_t next = 0;
};

std::vector<Piece> SplitPieces(ByteView text) {
  std::vector<Piece> pieces;
  const std::size_t usable = text.size() / 2 * 2;
  std::size_t begin = 0;
  for (std::size_t at = 0; at < usable; at += 2) {
    if (!IsLineFeedAt(text, at)) continue;
    if (at > begin) pieces.push_back(Piece{begin, at, at + 2});
    begin = at + 2;
  }
  if (usable > begin) pieces.push_back(Piece{begin, usable, text.size()});
  return pieces;
}

bool Matches(ByteView text, const Piece& piece, ByteView name) {
  const std::size_t length = piece.end - piece.begin;
  return length == name.size() && std::memcmp(text.data() + piece.begin, name.data(), length) == 0;
}

ByteView Slice(ByteView text, const Piece& piece) { return text.subspan(piece.begin, piece.end - piece.begin); }

// Whether a pair other than name's is named newName: a rename onto it would give two pairs one name.
bool HoldsOtherName(ByteView text, const std::vector<Piece>& pieces, ByteView name, ByteView newName) {
  if (newName.empty() || std::ranges::equal(newName, name)) return false;
  for (std::size_t i = 0; i + 1 < pieces.size(); i += 2) {
    if (Matches(text, pieces[i], newName)) return true;
  }
  return false;
}

void AppendItem(SecretBytes& out, ByteView item) {
  out.Append(item.data(), item.size());
  out.Append(kLineFeed, sizeof kLineFeed);
}

}  // namespace

void AppendPair(SecretBytes& text, ByteView name, ByteView password) {
  text.Reserve(text.size() + name.size() + password.size() + 2 * sizeof kLineFeed);
  AppendItem(text, name);
  AppendItem(text, password);
}

bool IsWellFormedRecordText(ByteView text) noexcept {
  if (text.empty()) return true;
  if (text.size() % 2 != 0 || !IsLineFeedAt(text, text.size() - 2)) return false;
  std::size_t lineFeeds = 0;
  for (std::size_t at = 0; at < text.size(); at += 2) {
    if (IsLineFeedAt(text, at)) ++lineFeeds;
  }
  return lineFeeds % 2 == 0;
}

bool IsStorableRecordItem(ByteView item) noexcept {
  if (item.empty() || item.size() % 2 != 0) return false;
  for (std::size_t at = 0; at < item.size(); at += 2) {
    if (IsLineFeedAt(item, at)) return false;
  }
  return true;
}

std::vector<SecretBytes> ListAccounts(SecretBytes text) {
  const ByteView view(text.data(), text.size());
  const std::vector<Piece> pieces = SplitPieces(view);
  std::vector<SecretBytes> names;
  for (std::size_t i = 0; i + 1 < pieces.size() && names.size() < kMaxAccountsPerRecord; i += 2) {
    const ByteView name = Slice(view, pieces[i]);
    names.emplace_back(name.data(), name.size());
  }
  return names;
}

bool LookUpPassword(SecretBytes text, ByteView name, SecretBytes& password) {
  password.Clear();
  const ByteView view(text.data(), text.size());
  const std::vector<Piece> pieces = SplitPieces(view);
  for (std::size_t i = 0; i + 1 < pieces.size(); i += 2) {
    if (!Matches(view, pieces[i], name)) continue;
    const ByteView found = Slice(view, pieces[i + 1]);
    password.Append(found.data(), found.size());
    const unsigned char terminator[2] = {0, 0};
    password.Append(terminator, sizeof terminator);
    return true;
  }
  return false;
}

bool RewriteRecord(RewriteMode mode, SecretBytes text, ByteView name, ByteView newName, ByteView newPassword,
                   SecretBytes& newText) {
  newText.Clear();
  const ByteView view(text.data(), text.size());
  const std::vector<Piece> pieces = SplitPieces(view);
  if (mode == RewriteMode::Change && HoldsOtherName(view, pieces, name, newName)) return false;
  SecretBytes out;
  out.Reserve(text.size() + newName.size() + newPassword.size() + 2 * sizeof kLineFeed);
  for (std::size_t i = 0; i + 1 < pieces.size(); i += 2) {
    const Piece& storedName = pieces[i];
    const Piece& storedPassword = pieces[i + 1];
    if (!Matches(view, storedName, name)) {
      AppendPair(out, Slice(view, storedName), Slice(view, storedPassword));
      continue;
    }
    if (mode == RewriteMode::Change) {
      AppendPair(out, newName.empty() ? Slice(view, storedName) : newName,
                 newPassword.empty() ? Slice(view, storedPassword) : newPassword);
    }
    const ByteView rest = view.subspan(storedPassword.next);
    out.Append(rest.data(), rest.size());
    newText = std::move(out);
    return true;
  }
  return false;
}

}  // namespace tavrin
