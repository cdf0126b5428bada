// Placeholder until the bitmap library lands.
