// Test support lives mostly in headers; this keeps the library non-empty.
namespace halvexa::testing {
int support_anchor = 0;
}
