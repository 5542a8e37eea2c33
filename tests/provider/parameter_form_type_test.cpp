/*
 * Checks how a parameter's type, number of options and declared form type settle on a form type or
 * an error. The three suites feed FormTypeCase rows into the one Resolves test, which calls
 * ValidateFormType and compares the option type, the form type and the error. Defaults declares no
 * form type, Allowed declares one that is accepted, and Rejected expects an error.
 */
#include <gtest/gtest.h>

#include <string>

#include "provider/parameter.h"

namespace provider {
namespace {

struct FormTypeCase {
  std::string type;
  // Number of options; a single one is already enough to turn the default of a number from input
  // to radio.
  int64_t options;
  std::string declared;
  // Type of one option's value. It equals type except in the multi-select row with options, where
  // a list(string) picks from single strings.
  std::string option_type;
  // On an error this repeats the declared form type, so Radio is expected back as Radio and an
  // empty one as empty.
  std::string resolved;
  std::string error;  // empty: success
};

class FormTypeTest : public testing::TestWithParam<FormTypeCase> {};

TEST_P(FormTypeTest, Resolves) {
  const FormTypeCase& c = GetParam();
  FormTypeResolution r = ValidateFormType(c.type, c.options, c.declared);
  EXPECT_EQ(r.option_type, c.option_type);
  EXPECT_EQ(r.form_type, c.resolved);
  if (c.error.empty()) {
    // r.error is dereferenced only when the expectation fails, which is when it holds a text.
    EXPECT_FALSE(r.error.has_value()) << *r.error;
  } else {
    // ASSERT ends the test here, since the next line dereferences the optional.
    ASSERT_TRUE(r.error.has_value());
    EXPECT_EQ(*r.error, c.error);
  }
}

// Without options the type decides: input for string and number, checkbox for bool, tag-select for
// list(string). With options each of these types defaults to radio.
INSTANTIATE_TEST_SUITE_P(Defaults, FormTypeTest,
                         testing::Values(FormTypeCase{"string", 0, "", "string", "input", ""},
                                         FormTypeCase{"number", 0, "", "number", "input", ""},
                                         FormTypeCase{"bool", 0, "", "bool", "checkbox", ""},
                                         FormTypeCase{"list(string)", 0, "", "list(string)", "tag-select",
                                                      ""},
                                         FormTypeCase{"string", 2, "", "string", "radio", ""},
                                         FormTypeCase{"number", 1, "", "number", "radio", ""},
                                         FormTypeCase{"bool", 3, "", "bool", "radio", ""},
                                         // radio on a list(string): every option is itself a whole list
                                         FormTypeCase{"list(string)", 1, "", "list(string)", "radio", ""}));

// Each row asks for a form type other than the default for its type and options, for example
// slider for a number without options, where input would be chosen.
INSTANTIATE_TEST_SUITE_P(Allowed, FormTypeTest,
                         testing::Values(FormTypeCase{"list(string)", 2, "multi-select", "string",
                                                      "multi-select", ""},
                                         FormTypeCase{"string", 0, "textarea", "string", "textarea", ""},
                                         FormTypeCase{"number", 0, "slider", "number", "slider", ""},
                                         FormTypeCase{"bool", 0, "switch", "bool", "switch", ""},
                                         FormTypeCase{"string", 4, "dropdown", "string", "dropdown", ""},
                                         FormTypeCase{"number", 4, "dropdown", "number", "dropdown", ""},
                                         FormTypeCase{"bool", 4, "dropdown", "bool", "dropdown", ""}));

// The message says "when options exist" or "when options do not exist" only if the same type takes
// that form type in the other situation: slider on a number with two options gets the clause,
// slider on a string does not. The choices follow the options too, so string offers input and
// textarea without them, radio and dropdown with them. An unsupported type is reported on its own,
// even when a form type is declared.
INSTANTIATE_TEST_SUITE_P(
    Rejected, FormTypeTest,
    testing::Values(
        FormTypeCase{
            "list(string)", 0, "multi-select", "list(string)", "multi-select",
            "\"form_type\" attribute=\"multi-select\" is not supported for \"type\"=\"list(string)\" "
            "when options do not exist, choose one of [tag-select]"},
        FormTypeCase{
            "bool", 2, "checkbox", "bool", "checkbox",
            "\"form_type\" attribute=\"checkbox\" is not supported for \"type\"=\"bool\" when options "
            "exist, choose one of [radio dropdown]"},
        FormTypeCase{
            "number", 0, "textarea", "number", "textarea",
            "\"form_type\" attribute=\"textarea\" is not supported for \"type\"=\"number\", choose one of "
            "[input slider]"},
        FormTypeCase{
            "string", 1, "error", "string", "error",
            "\"form_type\" attribute=\"error\" is not supported for \"type\"=\"string\", choose one of "
            "[radio dropdown]"},
        FormTypeCase{
            "list(string)", 0, "error", "list(string)", "error",
            "\"form_type\" attribute=\"error\" is not supported for \"type\"=\"list(string)\", choose one "
            "of [tag-select]"},
        FormTypeCase{
            "string", 3, "slider", "string", "slider",
            "\"form_type\" attribute=\"slider\" is not supported for \"type\"=\"string\", choose one of "
            "[radio dropdown]"},
        FormTypeCase{
            "number", 2, "slider", "number", "slider",
            "\"form_type\" attribute=\"slider\" is not supported for \"type\"=\"number\" when options "
            "exist, choose one of [radio dropdown]"},
        FormTypeCase{
            "string", 0, "Radio", "string", "Radio",
            "\"form_type\" attribute=\"Radio\" is not supported for \"type\"=\"string\", choose one of "
            "[input textarea]"},
        FormTypeCase{
            "string", 0, "radio", "string", "radio",
            "\"form_type\" attribute=\"radio\" is not supported for \"type\"=\"string\" when options do "
            "not exist, choose one of [input textarea]"},
        // An unknown type keeps the declared form type, empty or not.
        FormTypeCase{
            "map", 0, "", "map", "",
            "\"type\" attribute=\"map\" is not supported, choose one of [string number bool list(string)]"},
        FormTypeCase{"String", 2, "radio", "String", "radio",
                     "\"type\" attribute=\"String\" is not supported, choose one of [string number bool "
                     "list(string)]"},
        FormTypeCase{"a\"b", 0, "", "a\"b", "",
                     "\"type\" attribute=\"a\\\"b\" is not supported, choose one of [string number bool "
                     "list(string)]"}));

}  // namespace
}  // namespace provider
