BCALL ; helper routine of the benchmark programs
B(V) S V=V+1 Q
