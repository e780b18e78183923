// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>

#include "reader/Reader.h"
#include "reader/ptrArray.h"

// Reader-kind mask: bit 0 contact readers and every reader no name rule recognises, bit 1
// contactless readers, bit 2 the BIOTHENTIC model. The library passes kAllReaderKinds.
constexpr uint32_t kContactReaders = 0x1;
constexpr uint32_t kContactlessReaders = 0x2;
constexpr uint32_t kBiothenticReaders = 0x4;
constexpr uint32_t kAllReaderKinds = 0xF0FF;

// A list of readers with a reader-event hook and a way to fill it.
class Readers : public ptrArray<Reader*> {
 public:
  Readers() : ptrArray<Reader*>(16) {}

  virtual void notify(int32_t event, Reader* reader);
  // Appends the readers of the kinds in mask; returns a status code.
  virtual int32_t enumerate(uint32_t mask) = 0;
};

// Lists the readers of the platform's PC/SC resource manager, each with a context of its own.
class PcscReaderList : public virtual Readers {
 public:
  // 0, or the failure to establish the listing context or to list the names.
  int32_t enumerate(uint32_t mask) override;

 private:
  void addReader(const char* name, int32_t* counter);
};

// Whether a reader of that name is of a kind in mask.
bool passesNameFilter(const char* name, uint32_t mask);

using ReaderCallback = void (*)(Reader* reader, int32_t event, void* userValue);

// The library's reader list: filled by the first enumerate that finds a reader, then left as
// it is.
class ReaderList : public PcscReaderList {
 public:
  ReaderList() = default;
  ~ReaderList() override;

  void notify(int32_t event, Reader* reader) override;
  // 0 once the list holds readers; SCARD_E_NO_READERS_AVAILABLE while it is empty.
  int32_t enumerate(uint32_t mask) override;

  int32_t readerCount() const { return count(); }
  // Null for an index outside 0 ... readerCount() - 1.
  Reader* item(int32_t index);
  // The first reader, in list order, whose name starts with text; null when none does.
  Reader* findByName(const char* text);

  bool listed() const { return listed_; }

 private:
  bool listed_ = false;
  ReaderCallback callback_ = nullptr;
  void* userValue_ = nullptr;
};
