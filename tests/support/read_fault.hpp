#pragma once
// Makes reads of one file fail with a chosen errno (EIO, EMFILE), through the
// read seam of core/fs, for as long as the object lives.

#include <atomic>
#include <filesystem>
#include <memory>

#include "core/fs.hpp"

namespace halvexa::testing {

class ReadFault {
 public:
  // `times` reads fail, then reads work again; a negative count fails all.
  ReadFault(std::filesystem::path path, int error, int times = -1)
      : state_(std::make_shared<State>()) {
    state_->left = times;
    fs::set_read_fault(
        [state = state_, path = std::move(path), error](const std::filesystem::path& read) {
          if (read != path) return 0;
          int left = state->left.load();
          while (left != 0) {
            if (state->left.compare_exchange_weak(left, left < 0 ? left : left - 1)) {
              ++state->failed;
              return error;
            }
          }
          return 0;
        });
  }
  ~ReadFault() { fs::set_read_fault({}); }
  ReadFault(const ReadFault&) = delete;
  ReadFault& operator=(const ReadFault&) = delete;

  // How many reads it failed so far.
  int failed() const { return state_->failed.load(); }

 private:
  struct State {
    std::atomic<int> left{-1};
    std::atomic<int> failed{0};
  };
  std::shared_ptr<State> state_;
};

}  // namespace halvexa::testing
