/*
 * Splits whole amounts, such as VU counts, among the segments of a full sequence so that the
 * shares of a non-negative amount add up to it exactly. new_execution_tuple fills the sequence,
 * locates the segment in it and has create build the striping tables; later scaling only reads
 * those tables. The result depends on the sequence and the amount alone, so instances given the
 * same sequence agree on the split. Copies of a tuple share one set of tables through a pointer to
 * const.
 */
#include "scenarios/execution_tuple.h"

#include <algorithm>
#include <numeric>
#include <stdexcept>

#include "base/message_format.h"
#include "scenarios/rational.h"

namespace vexa::scenarios {
namespace {

// The striping tables take memory and time in proportion to the cycle length; past this a
// sequence would need gigabytes, so it is refused instead of exhausting the machine.
constexpr std::int64_t k_max_cycle_length = 100'000'000;

// Each position goes to the first segment, larger shares first, whose count so far is not ahead of
// its proportion: taken / position must not exceed share / lcd. For 0,1/3,1 the lcd is 3 and the
// shares are 1 and 2. Position 0 goes to the second segment, position 1 to the first since 3 * 1 >
// 2 * 1, and position 2 to the second again. The lists become {1, 3} and {0, 2, 1}.
std::vector<std::vector<std::int64_t>> build_striping_offsets(const ExecutionSegmentSequence& sequence,
                                                              std::int64_t lcd) {
  const std::size_t count = sequence.size();
  std::vector<std::int64_t> shares(count);
  for (std::size_t index = 0; index < count; ++index) {
    const mpq_class& length = sequence[index].length();
    // The inner division is exact because lcd is a multiple of the length's denominator: a length
    // of 2/3 with lcd 3 gives 2 * (3 / 3) = 2.
    const mpz_class share = length.get_num() * (mpz_class(static_cast<long>(lcd)) / length.get_den());
    shares[index] = share.get_si();
  }
  std::vector<std::size_t> order(count);
  std::iota(order.begin(), order.end(), 0);
  // The sort must be stable: equal shares keep their sequence order, which makes the tables the
  // same on every instance.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t left, std::size_t right) { return shares[left] > shares[right]; });

  std::vector<std::vector<std::int64_t>> offsets(count);
  for (std::size_t index = 0; index < count; ++index) {
    // One slot more than the share, for the closing distance into the next cycle.
    offsets[index].reserve(static_cast<std::size_t>(shares[index]) + 1);
  }
  std::vector<std::int64_t> taken(count, 0);
  std::vector<std::int64_t> last(count, 0);
  for (std::int64_t position = 0; position < lcd; ++position) {
    bool given = false;
    for (const std::size_t index : order) {
      // Multiplied in 128 bits: lcd * taken can pass 2^63 for long cycles.
      if (static_cast<__int128>(lcd) * taken[index] > static_cast<__int128>(shares[index]) * position) continue;
      std::vector<std::int64_t>& list = offsets[index];
      // last starts at 0, so the first entry is the position itself and later ones are gaps.
      list.push_back(position - last[index]);
      last[index] = position;
      ++taken[index];
      if (static_cast<std::int64_t>(list.size()) == shares[index]) list.push_back(lcd + list.front() - position);
      given = true;
      break;
    }
    // The shares add up to lcd and the counts taken so far to position, so the segments cannot all
    // be ahead at once. Getting here means the shares do not cover the cycle.
    if (!given) throw std::logic_error("striping left a position of the cycle without a segment");
  }
  return offsets;
}

}  // namespace

// The tables are built from m_sequence, as the parameter has already been moved from. This relies
// on m_sequence being declared before m_offsets.
ExecutionSegmentSequenceWrapper::ExecutionSegmentSequenceWrapper(ExecutionSegmentSequence sequence, std::int64_t lcd)
    : m_sequence(std::move(sequence)), m_lcd(lcd), m_offsets(build_striping_offsets(m_sequence, lcd)) {}

base::Result<std::shared_ptr<const ExecutionSegmentSequenceWrapper>> ExecutionSegmentSequenceWrapper::create(
    ExecutionSegmentSequence sequence) {
  if (!sequence.is_full()) {
    throw std::logic_error(
        base::format_message("Cannot wrap around a non-full execution segment sequence '%s'", sequence.to_string()));
  }
  // The length is checked before construction, since the constructor allocates and fills the
  // tables at once.
  const std::optional<std::int64_t> lcd = to_int64(sequence.lcd());
  if (!lcd || *lcd > k_max_cycle_length) {
    return base::fail(base::format_message(
        "the execution segment sequence %s is divided too finely: its segments need a cycle of %s positions, "
        "at most %d are supported",
        sequence.to_string(), sequence.lcd().get_str(), k_max_cycle_length));
  }
  return std::shared_ptr<const ExecutionSegmentSequenceWrapper>(
      new ExecutionSegmentSequenceWrapper(std::move(sequence), *lcd));
}

// Whole cycles give share positions each; the rest is counted by walking the gaps while the
// position lies below the remainder. With 0,1/3,1 and value 5, the second segment gets 1 * 2 plus
// one for position 0, so 3. The first gets 1 plus one for position 1, so 2.
std::int64_t ExecutionSegmentSequenceWrapper::scale_int64(std::size_t index, std::int64_t value) const {
  if (m_sequence.size() == 1) return value;
  const std::vector<std::int64_t>& list = m_offsets[index];
  const auto share = static_cast<std::int64_t>(list.size()) - 1;
  std::int64_t result = (value / m_lcd) * share;
  const std::int64_t remainder = value % m_lcd;
  std::int64_t position = list.front();
  for (std::int64_t gap = 1; position < remainder && gap <= share; ++gap) {
    ++result;
    position += list[static_cast<std::size_t>(gap)];
  }
  return result;
}

// Unwrapping with value() cannot fail here: the filled sequence is 0,1, whose cycle has one
// position.
ExecutionTuple::ExecutionTuple()
    : ExecutionTuple(
          ExecutionSegmentSequenceWrapper::create(filled_execution_segment_sequence({}, std::nullopt)).value(),
          ExecutionSegment(), 0) {}

ExecutionTuple::ExecutionTuple(std::shared_ptr<const ExecutionSegmentSequenceWrapper> sequence,
                               ExecutionSegment segment, std::int64_t segment_index)
    : m_sequence(std::move(sequence)), m_segment(std::move(segment)), m_segment_index(segment_index) {}

std::int64_t ExecutionTuple::scale_int64(std::int64_t value) const {
  return m_sequence->scale_int64(static_cast<std::size_t>(m_segment_index), value);
}

// Separates the first position from the gaps: {0, 2, 1} with lcd 3 becomes start 0 and offsets {2,
// 1}.
StripedOffsets ExecutionTuple::striped_offsets() const {
  const std::vector<std::int64_t>& list = m_sequence->offsets()[static_cast<std::size_t>(m_segment_index)];
  return StripedOffsets{list.front(), std::vector<std::int64_t>(list.begin() + 1, list.end()), m_sequence->lcd()};
}

// The new cuts are running sums of the shares over value. For 0,1/3,1 and value 5 the shares 2 and
// 3 give 0,2/5,1. For value 1 only the second segment has a share, so it becomes 0:1 at index 0,
// while a tuple for the first segment fails.
base::Result<ExecutionTuple> ExecutionTuple::new_tuple_from_value(std::int64_t value) const {
  if (value <= 0) return base::fail(base::format_message("cannot generate new sequence for value %d", value));
  // For a multiple of the cycle the shares are already exactly proportional, so cutting again
  // would give the same sequence.
  if (value % m_sequence->lcd() == 0) return *this;

  const ExecutionSegmentSequence& old_sequence = m_sequence->sequence();
  std::vector<ExecutionSegment> segments;
  std::optional<std::int64_t> new_index;
  std::int64_t sum = 0;
  const mpq_class total(mpz_class(static_cast<long>(value)));
  for (std::size_t index = 0; index < old_sequence.size(); ++index) {
    const std::int64_t share = m_sequence->scale_int64(index, value);
    if (share == 0) continue;
    // Dropped segments shift later ones down, so the index is taken from the new list before the
    // push.
    if (static_cast<std::int64_t>(index) == m_segment_index) new_index = static_cast<std::int64_t>(segments.size());
    const mpq_class from = mpq_class(mpz_class(static_cast<long>(sum))) / total;
    sum += share;
    const mpq_class to = mpq_class(mpz_class(static_cast<long>(sum))) / total;
    segments.push_back(new_execution_segment(from, to).value());
  }
  if (!new_index) {
    return base::fail(base::format_message("segment %d (%s) isn't present in the new sequence", m_segment_index,
                                           m_segment.to_string()));
  }
  base::Result<ExecutionSegmentSequence> sequence = new_execution_segment_sequence(std::move(segments));
  if (!sequence) return std::unexpected(std::move(sequence.error()));
  auto wrapper = ExecutionSegmentSequenceWrapper::create(std::move(*sequence));
  if (!wrapper) return std::unexpected(std::move(wrapper.error()));
  ExecutionSegment segment = (*wrapper)->sequence()[static_cast<std::size_t>(*new_index)];
  return ExecutionTuple(std::move(*wrapper), std::move(segment), *new_index);
}

std::string ExecutionTuple::to_string() const {
  return base::format_message("%s in %s", m_segment.to_string(), m_sequence->to_string());
}

// The segment also serves as the fallback for an empty sequence: 1/3:2/3 alone is padded to
// 0,1/3,2/3,1 and found at index 1. A segment that is not in a given sequence fails at the lookup.
base::Result<ExecutionTuple> new_execution_tuple(const std::optional<ExecutionSegment>& segment,
                                                 const ExecutionSegmentSequence& sequence) {
  ExecutionSegmentSequence filled = filled_execution_segment_sequence(sequence, segment);
  base::Result<std::int64_t> index = filled.find_segment_position(segment);
  if (!index) return std::unexpected(std::move(index.error()));
  auto wrapper = ExecutionSegmentSequenceWrapper::create(std::move(filled));
  if (!wrapper) return std::unexpected(std::move(wrapper.error()));
  // Copied out before the wrapper is moved into the tuple.
  ExecutionSegment own = (*wrapper)->sequence()[static_cast<std::size_t>(*index)];
  return ExecutionTuple(std::move(*wrapper), std::move(own), *index);
}

}  // namespace vexa::scenarios
