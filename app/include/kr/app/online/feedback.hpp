#pragma once
// Feedback to the maker's feedback service from a signed-in user, and the
// user's own tickets with the maker's replies.
#include <cstdint>
#include <optional>
#include <string>

#include "kr/core/json/json.hpp"
#include "kr/core/model/error.hpp"

namespace kr::app::online {

struct FeedbackSubmitInput {
  std::string category;
  std::uint8_t rating = 0;
  std::string title;
  std::string content;
  std::string contact;
  bool include_diagnostics = false;
  std::optional<kr::core::json::Value> diagnostics_summary;  // absent or null: none
};

// Reads the `input` argument (every key but the summary required, rating a
// whole number 0 to 255, no key twice); the error is the reader's detail.
kr::core::Result<FeedbackSubmitInput> read_feedback_input(const kr::core::json::Value& input);
// The body sent for an input (before it is written with sorted keys).
kr::core::json::Value feedback_submit_body(const FeedbackSubmitInput& input);

// The command bodies; errors are the user-facing texts.
kr::core::Result<kr::core::json::Value> submit_app_feedback(const FeedbackSubmitInput& input);
kr::core::Result<kr::core::json::Value> list_my_feedbacks();
kr::core::Result<kr::core::json::Value> mark_feedback_read(std::optional<std::uint64_t> feedback_id, bool all);

}  // namespace kr::app::online
