// Ovrel shared library.
