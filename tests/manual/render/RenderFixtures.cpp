// The document tests' fixtures (an analysis with known frames, a document built from it) are
// shared with the render tests.
#include "manual/document/DocumentFixtures.cpp"
