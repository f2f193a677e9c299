// Engine shared library.
