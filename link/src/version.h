// The link's version text, as RecvEdition hands it out.
#pragma once

namespace ostrabel {

inline constexpr char kVersionText[] = "Quillomarveth 1.0.0.1";
static_assert(sizeof kVersionText == 22, "21 characters and the terminating zero");

}  // namespace ostrabel
