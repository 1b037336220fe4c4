#pragma once
// placeholder, replaced by the foundation work
