// The two screenplays the analysis and dashboard benchmarks compare, so
// that the growth from a short script to a feature-length one shows: the
// bundled sample, and a feature-length script made of the sample's body
// seven times followed by the body of a public corpus script (Brick &
// Steel), about 190 scenes. For benchmarks only.
//
//   std::string text = benchtest::FeatureScreenplay(source_dir);
#ifndef BASE_FEATURESCRIPT_TESTING_H_
#define BASE_FEATURESCRIPT_TESTING_H_

#include <string>

namespace benchtest {

// The sample screenplay's path below the source tree.
std::string SamplePath(const std::string& source_dir);

// The feature-length script: the sample's title page, its body seven
// times, then the body of shared/corpus/Brick-and-Steel.fountain found
// beside the source tree (or in $ZARNU_CORPUS_DIR); without the corpus the
// sample's body an eighth time. Empty when the sample cannot be read.
std::string FeatureScreenplay(const std::string& source_dir);

}  // namespace benchtest

#endif  // BASE_FEATURESCRIPT_TESTING_H_
