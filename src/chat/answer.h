// Reading the model's answer: the prose shown to the user and the JSON array
// of candidates it may end with. Secrets are masked after the JSON is read,
// in each decoded text, so masking can never break the array.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "distill/candidates.h"

namespace kelvra::chat {

// The answer with raw tabs, line feeds and carriage returns inside the
// strings of its array (first "[" to last "]") written as JSON escapes.
std::string SanitizeCandidateJSON(std::string_view answer);

struct PipelineStep {
  std::string skill_id{};
  std::string note{};
  std::string inputs{};
  std::string credentials{};
};

struct PipelineCandidate {
  std::string name{};
  std::string title{};
  std::vector<PipelineStep> steps{};
  std::string evidence{};
  std::string project_id{};
};

// The model's answer read once, on its way to the reply and the suggestions.
struct ParsedAnswer {
  // The prose: the trimmed text before the array (and before a ```json fence
  // opening it) when the array decodes; the whole trimmed answer otherwise.
  std::string text{};
  bool has_array = false;  // the answer ends with a decodable array (first "[" to last "]")
  // The array's elements other than pipelines, as JSON text ("[]" without an
  // array): the candidates the distillation parser knows.
  std::string candidates = "[]";
  std::vector<PipelineCandidate> pipelines{};  // the elements whose type is exactly "pipeline"
};

// Repairs the answer's array (SanitizeCandidateJSON), then trims and decodes
// it once. Nothing is masked yet: masking works on the decoded texts.
ParsedAnswer ParseAnswer(std::string_view answer);

// Every free text of a candidate with its secrets masked.
void MaskSecretsIn(distill::Candidate& c);
void MaskSecretsIn(PipelineCandidate& p);

}  // namespace kelvra::chat
