// con_line_editor.cpp - the console shell's line editor, history and key
// reads (contract in con_line_editor.h).
#include "con_line_editor.h"

#include <algorithm>

namespace orx::shell {

namespace {

constexpr uint8_t kCtrlC = 3;
constexpr uint8_t kBackspace = 8;
constexpr uint8_t kTab = 9;
constexpr uint8_t kEscape = 27;
constexpr uint8_t kDeleteByte = 127;
constexpr int32_t kMaxRead = 32767;

// Also true when the two are equal. A text shorter than the prefix compares unequal, because
// substr stops at its end.
bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

}  // namespace

// ---------------------------------------------------------------------------
// History.

void LineHistory::Add(std::string_view line) {
  // The cut comes before the search, so two long lines that differ only after byte 1,024 count as
  // the same entry.
  const std::string entry(line.substr(0, kEntryLength));
  const auto found = std::find(entries_.begin(), entries_.end(), entry);
  if (found != entries_.end()) {
    // With entries A B C and C added again, the rotation gives C A B, so a repeated line moves up
    // instead of being stored twice.
    std::rotate(entries_.begin(), found, found + 1);  // to the front, the others back one
  } else {
    entries_.insert(entries_.begin(), entry);
    if (entries_.size() > kEntries) entries_.pop_back();
  }
  // Each added line restarts browsing, so the next Up shows the newest entry.
  browse_ = -1;
}

// Starts from -1, so the first Up gives entry 0, the newest. After the oldest it wraps: with 3
// entries, browse_ 2 becomes (2 + 1) % 3 = 0.
std::string LineHistory::Up() {
  if (entries_.empty()) return {};
  browse_ = (browse_ + 1) % static_cast<int>(entries_.size());
  return entries_[static_cast<size_t>(browse_)];
}

// Steps back towards the newest entry but does not wrap. At entry 0, or before any Up, it returns
// "" and leaves browse_ as it is.
std::string LineHistory::Down() {
  if (entries_.empty() || browse_ <= 0) return {};
  --browse_;
  return entries_[static_cast<size_t>(browse_)];
}

// ---------------------------------------------------------------------------
// The editor.

LineEditor::LineEditor(ConsoleScreen* screen, LineHistory* history, KeyStore* keyStore,
                       const LineReadSettings& settings, size_t maxLength, bool useHistory)
    : screen_(screen),
      history_(history),
      keyStore_(keyStore),
      settings_(settings),
      maxLength_(maxLength),
      useHistory_(useHistory),
      startColumn_(screen->x()) {}

// Redraws the whole field after moving offset_ just far enough to keep the cursor in view. With 80
// columns and a start at column 70 the width is 10; a cursor at 12 moves offset_ to 3 and stands
// in column 70 + 9 = 79.
void LineEditor::Show() {
  if (!settings_.echo) return;
  // The field runs from the start column to the last column; the cursor
  // may stand in its last cell.
  const size_t width = static_cast<size_t>(std::max(1, screen_->columns() - startColumn_));
  if (cursor_ < offset_) offset_ = cursor_;
  if (cursor_ - offset_ > width - 1) offset_ = cursor_ - (width - 1);
  if (offset_ > text_.size()) offset_ = text_.size();
  screen_->DrawField(startColumn_, std::string_view(text_).substr(offset_, width),
                     startColumn_ + static_cast<int>(cursor_ - offset_));
}

void LineEditor::Refuse(bool evenWithoutEcho) {
  if (settings_.echo || evenWithoutEcho) screen_->PutChar('\a');
}

// Replaces the typed text with the entry, cut to the read's length. An empty entry, as Down gives
// at the newest line, therefore clears the line and also rings the bell.
void LineEditor::ShowHistoryEntry(const std::string& entry) {
  text_ = entry.substr(0, maxLength_);
  cursor_ = text_.size();
  offset_ = 0;
  Show();
  if (text_.empty()) Refuse();
}

void LineEditor::Insert(uint8_t c) {
  text_.insert(cursor_, 1, static_cast<char>(c));
  ++cursor_;
}

// Moves the cursor behind the text before the last redraw, so later output does not overwrite
// characters to the right of where the user was editing.
void LineEditor::Finish() {
  cursor_ = text_.size();
  Show();
}

// Applies one key; the order of the tests matters. Ctrl+C is checked first, so it interrupts even
// if byte 3 is in the terminator set. Terminators come before editing and are never inserted into
// the text.
LineEditor::Step LineEditor::Key(const KeyPress& key) {
  const uint8_t b = key.byte;
  if (b == kCtrlC) return Step::kInterrupted;
  // Byte 0 is excluded because it marks a key with a queued sequence. In terminator string mode
  // this set is not consulted, so a carriage return becomes part of the text.
  if (!settings_.terminatorStringMode && b != 0 && settings_.readTerminators.find(static_cast<char>(b)) != std::string::npos) {
    keyStore_->Set(std::string(1, static_cast<char>(b)));
    return Step::kDone;
  }
  if (b == 0 && !key.queued.empty()) {
    const std::string& q = key.queued;
    // Up, Down, Right and Left must match exactly, so with a modifier letter behind them they do
    // nothing. Home, End and Delete are compared by prefix and work with modifiers too.
    if (q == "\x1b[A" || q == "\x1b[B") {
      if (useHistory_ && settings_.echo) ShowHistoryEntry(q == "\x1b[A" ? history_->Up() : history_->Down());
    } else if (q == "\x1b[C") {
      if (cursor_ < text_.size()) {
        ++cursor_;
      } else {
        Refuse();
      }
    } else if (q == "\x1b[D") {
      if (cursor_ > 0) {
        --cursor_;
      } else {
        Refuse(true);
      }
    } else if (StartsWith(q, "\x1b[1~")) {
      if (cursor_ > 0) {
        cursor_ = 0;
      } else {
        Refuse();
      }
    } else if (StartsWith(q, "\x1b[4~")) {
      if (cursor_ < text_.size()) {
        cursor_ = text_.size();
      } else {
        Refuse();
      }
    } else if (StartsWith(q, "\x1b[3~")) {
      if (cursor_ < text_.size()) text_.erase(cursor_, 1);
    }
    Show();
    return Step::kContinue;
  }
  if (b == kDeleteByte) return Step::kContinue;
  if (b == kBackspace) {
    if (cursor_ > 0) text_.erase(--cursor_, 1);
    Show();
    return Step::kContinue;
  }
  if (b == kTab && !settings_.terminatorStringMode) return Step::kContinue;
  Insert(b);
  if (settings_.terminatorStringMode && !settings_.terminatorString.empty()) {
    // The whole text is searched because a character typed in the middle can complete the string
    // there. With "XY" as terminator, "abXY" is cut to "ab" and the cursor goes from 4 to 2.
    const size_t found = text_.find(settings_.terminatorString);
    if (found != std::string::npos) {
      text_.erase(found);
      cursor_ = std::min(cursor_, text_.size());
      keyStore_->Set(settings_.terminatorString);
      Show();
      return Step::kDone;
    }
  }
  Show();
  // Tested after the terminator string, so a string completed by the last allowed character is
  // still removed and stored.
  if (text_.size() >= maxLength_) return Step::kDone;
  return Step::kContinue;
}

// ---------------------------------------------------------------------------
// Reads.

LineReadResult ReadLineFrom(KeySource* source, ConsoleScreen* screen, LineHistory* history, KeyStore* keyStore,
                            const LineReadSettings& settings, int32_t maxLength, int32_t timeoutMs) {
  LineReadResult result;
  const bool noLimit = maxLength < 0;
  // A length above the limit is lowered to it: 40000 reads at most 32767 characters. A length of 0
  // returns at once with an empty text.
  const size_t length = static_cast<size_t>(noLimit || maxLength > kMaxRead ? kMaxRead : maxLength);
  keyStore->Clear();
  if (length == 0) return result;
  // Computed once before the loop, so the time-out covers the whole read and typing does not
  // extend it.
  const int64_t deadline = timeoutMs >= 0 ? source->DeadlineAfter(timeoutMs) : -1;
  LineEditor editor(screen, history, keyStore, settings, length, noLimit);
  for (;;) {
    KeyPress key;
    const KeySource::Wait wait = source->NextKey(deadline, &key);
    if (wait != KeySource::Wait::kKey) {
      keyStore->Clear();
      result.text = editor.text();
      result.outcome = wait == KeySource::Wait::kTimeout ? ReadOutcome::kTimedOut
                       : wait == KeySource::Wait::kBreak ? ReadOutcome::kBreak
                                                         : ReadOutcome::kClosed;
      if (settings.echo && result.outcome == ReadOutcome::kTimedOut) editor.Finish();
      return result;
    }
    // Must come before Key, which stores the terminator; clearing afterwards would lose it. A read
    // that ends on its length thus leaves the store empty.
    keyStore->Clear();
    const LineEditor::Step step = editor.Key(key);
    if (step == LineEditor::Step::kContinue) continue;
    result.text = editor.text();
    if (step == LineEditor::Step::kInterrupted) {
      keyStore->Clear();
      result.outcome = ReadOutcome::kInterrupted;
      return result;
    }
    editor.Finish();
    if (noLimit && settings.echo && !result.text.empty()) history->Add(result.text);
    return result;
  }
}

CharReadResult ReadCharFrom(KeySource* source, ConsoleScreen* screen, KeyStore* keyStore, bool echo,
                            int32_t timeoutMs) {
  CharReadResult result;
  keyStore->Clear();
  const int64_t deadline = timeoutMs >= 0 ? source->DeadlineAfter(timeoutMs) : -1;
  KeyPress key;
  const KeySource::Wait wait = source->NextKey(deadline, &key);
  // Ctrl+C shares this exit with the waits that gave no key, and the code stays -1. The last case
  // below can only be Ctrl+C.
  if (wait != KeySource::Wait::kKey || key.byte == kCtrlC) {
    result.outcome = wait == KeySource::Wait::kTimeout ? ReadOutcome::kTimedOut
                     : wait == KeySource::Wait::kClosed ? ReadOutcome::kClosed
                     : wait == KeySource::Wait::kBreak  ? ReadOutcome::kBreak
                                                        : ReadOutcome::kInterrupted;
    return result;
  }
  // Only a queue that starts with ESC is a sequence. One with just modifier letters falls through
  // and is returned as its byte, 0.
  if (!key.queued.empty() && static_cast<uint8_t>(key.queued[0]) == kEscape) {
    keyStore->Set(key.queued);
    result.code = kEscape;
    return result;
  }
  keyStore->Set(std::string(1, static_cast<char>(key.byte)));
  result.code = key.byte;
  // ESC is not echoed because PutChar would start an escape sequence and swallow the characters
  // written next.
  if (echo && key.byte != kEscape) {
    if (screen->x() >= screen->columns()) screen->StartNewLine();
    screen->PutChar(key.byte);
  }
  return result;
}

}  // namespace orx::shell
