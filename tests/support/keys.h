// The keys and the mantra the tests write into their files. The keys are
// the test vectors of RFC 8032, section 7.1, so that a public key can be
// checked against the published one.
#pragma once

#include <string>

namespace corvane::testing {

// Secret keys (seeds) and their public keys: tests 1, 2, 3, 1024 and SHA(abc).
inline const std::string kSeed1 = "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";
inline const std::string kKey1 = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";
inline const std::string kSeed2 = "4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb";
inline const std::string kKey2 = "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c";
inline const std::string kSeed3 = "c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7";
inline const std::string kKey3 = "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025";
inline const std::string kSeed4 = "f5e5767cf153319517630f226876b86c8160cc583bc013744c6bf255f5cc0ee5";
inline const std::string kKey4 = "278117fc144c72340f67d0f2316e8386ceffbf2b2428c9c51fef7c597f1d426e";
inline const std::string kSeed5 = "833fe62409237b9d62ec77587520911e9a759cec1d19755b7da901b96dca3d42";
inline const std::string kKey5 = "ec172b93ad5e563bf4932c70e1245034c35467ef2efd4d64ebf819683467e2bf";

// A mantra file: the words with the line feed an editor leaves.
inline const std::string kMantraFile = "correct horse battery staple\n";

}  // namespace corvane::testing
