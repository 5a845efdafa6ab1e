; fib.m: the recursive extrinsic F^BFIB(24), twenty times.
K ^ROUTINE("BFIB") S ^ROUTINE("BFIB")=3,^ROUTINE("BFIB",1)="BFIB ; benchmark calls",^ROUTINE("BFIB",2)="F(N) Q:N<2 N Q $$F(N-1)+$$F(N-2)",^ROUTINE("BFIB",3)="B(V) S V=V+1 Q"
S E=$VIEW("ROU","c","BFIB") I E W "CHECK BFIB does not compile: ",E," errors",! H
S T0=$ZH
S S=0 F J=1:1:20 S R=$$F^BFIB(24),S=S+R
S T1=$ZH
W "PHASE calls ",T1-T0,!,"CHECK fib24=",R," sum=",S,!
