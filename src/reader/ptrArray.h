// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <memory>

// Growable array that owns the objects its entries point to. Entries 0 ... count - 1 are never
// null; the places after them are.
template <typename T>
class ptrArray {
 public:
  explicit ptrArray(int32_t initialCapacity)
      : items_(new T[initialCapacity]()),
        count_(0),
        capacity_(initialCapacity),
        growth_(initialCapacity) {}
  ptrArray(const ptrArray&) = delete;
  ptrArray& operator=(const ptrArray&) = delete;
  virtual ~ptrArray() { removeAll(); }

  // No bounds check; see item() of the lists for one with.
  virtual T get(int32_t index) { return items_[index]; }

  virtual int32_t indexOf(T item) {
    if (item == nullptr) return -1;
    for (int32_t i = 0; i < count_; ++i) {
      if (items_[i] == item) return i;
    }
    return -1;
  }

  virtual bool contains(T item) { return indexOf(item) >= 0; }

  virtual bool add(T item) { return addLast(item); }

  // Grows by growth places when full. If growing throws, the array is unchanged and the caller
  // still owns item.
  virtual bool addLast(T item) {
    if (item == nullptr) return false;
    if (count_ == capacity_) grow();
    items_[count_++] = item;
    return true;
  }

  // Never grows, except by way of addLast for an index at or after the end.
  virtual bool insertAt(T item, int32_t index) {
    if (index >= count_) return addLast(item);
    if (item == nullptr || index < 0 || count_ == capacity_) return false;
    for (int32_t i = count_; i > index; --i) items_[i] = items_[i - 1];
    items_[index] = item;
    ++count_;
    return true;
  }

  virtual bool removeAt(int32_t index) {
    if (index < 0 || index >= count_) return false;
    deleteItem(items_[index]);
    for (int32_t i = index; i + 1 < count_; ++i) items_[i] = items_[i + 1];
    items_[--count_] = nullptr;
    return true;
  }

  virtual void deleteItem(T item) { delete item; }

  void removeAll() {
    if (!items_) return;
    for (int32_t i = 0; i < count_; ++i) {
      if (items_[i] != nullptr) deleteItem(items_[i]);
      items_[i] = nullptr;
    }
    count_ = 0;
  }

  int32_t count() const { return count_; }
  int32_t capacity() const { return capacity_; }
  int32_t growth() const { return growth_; }

 private:
  void grow() {
    // An array made with no places would otherwise never grow.
    const int32_t capacity = capacity_ + (growth_ > 0 ? growth_ : 1);
    std::unique_ptr<T[]> items(new T[capacity]());
    for (int32_t i = 0; i < count_; ++i) items[i] = items_[i];
    items_ = std::move(items);
    capacity_ = capacity;
  }

  std::unique_ptr<T[]> items_;
  int32_t count_;
  int32_t capacity_;
  int32_t growth_;
};
