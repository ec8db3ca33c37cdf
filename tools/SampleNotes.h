// The sample notes that the sample knowledge base holds: ZVF documents of every item kind and block the
// document model reads, made by tests/data/notes/make_notes.py, each in text and in binary ZVF. The
// variants sample stays out: it names a picture that only its test supplies.
#pragma once

namespace qzr {

struct TSampleNote {
  const char* Title; // the note's name in the tree
  const char* File;  // in SampleNotesDir
};

inline constexpr TSampleNote SampleNotes[] = {
    {"Texts, styles and document blocks", "text.zvf"},
    {"Pictures, controls, bullets, breaks and tabs", "pictures.zvf"},
    {"Lists, labels and numbered sequences", "lists.zvf"},
    {"Footnotes and endnotes", "notes.zvf"},
    {"Texts, styles and document blocks (binary)", "text.bin.zvf"},
    {"Pictures, controls, bullets, breaks and tabs (binary)", "pictures.bin.zvf"},
    {"Lists, labels and numbered sequences (binary)", "lists.bin.zvf"},
    {"Footnotes and endnotes (binary)", "notes.bin.zvf"},
};

// The folder of the sample notes in the source tree (the tools are never installed).
inline constexpr const char* SampleNotesDir = QZR_SAMPLE_NOTES_DIR;

} // namespace qzr
