#include "js/modules/csv/csv_record_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "base/child_process.h"
#include "base/json.h"

namespace vexa::js::modules::csv {
namespace {

using Records = std::vector<std::vector<std::string>>;

// Every record of the text, read through a source that gives at most `chunk` bytes a call, or the
// error that stopped the reading.
base::Result<Records> read_all(const std::string& text, char delimiter, std::size_t chunk) {
  std::size_t position = 0;
  CsvRecordReader reader(
      [&](std::span<std::uint8_t> into) {
        const std::size_t count = std::min({into.size(), chunk, text.size() - position});
        std::memcpy(into.data(), text.data() + position, count);
        position += count;
        return count;
      },
      delimiter);
  Records records;
  while (true) {
    auto record = reader.read_record();
    if (!record) return base::fail(record.error());
    if (!*record) return records;
    records.push_back(std::move(**record));
  }
}

// Quoting, line ends and delimiters as RFC 4180 has them, each read whole and one byte at a time
// (so every buffer boundary falls inside a quote, a doubled quote or a CRLF).
TEST(CsvRecordReader, ReadsRecordsOfTheTable) {
  struct Case {
    std::string text;
    char delimiter;
    Records records;
  };
  const std::vector<Case> cases{
      {"a,b,c\n1,2,3\n", ',', {{"a", "b", "c"}, {"1", "2", "3"}}},
      {"a,b\r\n1,2\r\n", ',', {{"a", "b"}, {"1", "2"}}},
      {"a,b\n1,2", ',', {{"a", "b"}, {"1", "2"}}},
      {"", ',', {}},
      {"\n\r\n\n", ',', {}},
      {"a\n\n\nb\n", ',', {{"a"}, {"b"}}},
      {"a,,\n,\n", ',', {{"a", "", ""}, {"", ""}}},
      {"\"a,b\",\"c\"\"d\",\"\"\n", ',', {{"a,b", "c\"d", ""}}},
      {"\"line\nbreak\",\"crlf\r\nkept\"\r\nx,y\n", ',', {{"line\nbreak", "crlf\r\nkept"}, {"x", "y"}}},
      {"5\" pipe,a\"b\"\n", ',', {{"5\" pipe", "a\"b\""}}},
      {" \"a\" ,b\n", ',', {{" \"a\" ", "b"}}},
      {"a\rb,c\r\n\rd\n", ',', {{"a\rb", "c"}, {"\rd"}}},
      {"a;b,c;\"d;e\"\n", ';', {{"a", "b,c", "d;e"}}},
      {"a\tb\t\"c\td\"\n", '\t', {{"a", "b", "c\td"}}},
      {"\"\"\n", ',', {{""}}},
      {"h\xc3\xa9,\xe2\x82\xac\n", ',', {{"h\xc3\xa9", "\xe2\x82\xac"}}},
      {std::string(5000, 'x') + ",\"" + std::string(5000, 'y') + "\"\n",
       ',',
       {{std::string(5000, 'x'), std::string(5000, 'y')}}},
  };
  for (const Case& test_case : cases) {
    for (std::size_t chunk : {std::size_t{1}, CsvRecordReader::k_buffer_size}) {
      auto records = read_all(test_case.text, test_case.delimiter, chunk);
      ASSERT_TRUE(records) << test_case.text << ": " << records.error().message();
      EXPECT_EQ(*records, test_case.records) << test_case.text << " in chunks of " << chunk;
    }
  }
}

// Broken quoting is an error naming the line, never a record made up from it.
TEST(CsvRecordReader, BrokenQuotingFails) {
  struct Case {
    std::string text;
    std::string message;
  };
  const std::vector<Case> cases{
      {"a\n\"open,b\n", "line 2: a quoted field is not closed"},
      {"\"ab\"c,d\n", "line 1: unexpected \"c\" after the closing quote of a field"},
      {"x\ny\n\"a\"\rb\n", "line 3: unexpected \"\\r\" after the closing quote of a field"},
  };
  for (const Case& test_case : cases) {
    auto records = read_all(test_case.text, ',', CsvRecordReader::k_buffer_size);
    ASSERT_FALSE(records) << test_case.text;
    EXPECT_EQ(records.error().message(), test_case.message);
  }
}

// The same tricky inputs read by Python's csv module (strict mode) give the same records; Python
// reports an empty line as an empty record, which holds no record here.
TEST(CsvRecordReader, AgreesWithPythonCsv) {
  const std::vector<std::string> inputs{
      "name,age\nalice,30\nbob,40\n",
      "a,b\r\nc,d\r\n",
      "\"quoted, comma\",\"double \"\"quote\"\"\",plain\n",
      "\"multi\nline\",\"crlf\r\ninside\"\r\nnext,row",
      "a,,c\n,,\n\n\nlast,",
      "5\" pipe,x\"y\n",
      "\"\",\"\"\"\",\"a\"\"\"\n",
      " spaced , \"a\",b \n",
      "caf\xc3\xa9,\xe2\x82\xac\n",
      std::string(4095, 'z') + "\r\n\"" + std::string(4100, 'w') + "\"\r\n",
  };
  base::OrderedJson all_inputs = inputs;
  const char* program =
      "import csv, io, json, sys\n"
      "out = []\n"
      "for text in json.load(sys.stdin):\n"
      "    rows = csv.reader(io.StringIO(text, newline=''), strict=True)\n"
      "    out.append([row for row in rows if row != []])\n"
      "print(json.dumps(out))\n";
  auto python = base::run_child_process({"python3", "-c", program}, all_inputs.dump(),
                                        {.timeout = base::Duration(std::chrono::seconds(60))});
  ASSERT_TRUE(python) << python.error().message();
  ASSERT_EQ(python->exit_status, 0) << python->stderr_text;
  const auto expected = base::OrderedJson::parse(python->stdout_text);
  ASSERT_EQ(expected.size(), inputs.size());
  for (std::size_t index = 0; index < inputs.size(); ++index) {
    auto records = read_all(inputs[index], ',', CsvRecordReader::k_buffer_size);
    ASSERT_TRUE(records) << inputs[index] << ": " << records.error().message();
    EXPECT_EQ(base::OrderedJson(*records), expected[index]) << inputs[index];
  }
}

}  // namespace
}  // namespace vexa::js::modules::csv
