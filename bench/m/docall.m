; docall.m: two million DO calls of B^BFIB with a parameter passed by reference.
K ^ROUTINE("BFIB") S ^ROUTINE("BFIB")=3,^ROUTINE("BFIB",1)="BFIB ; benchmark calls",^ROUTINE("BFIB",2)="F(N) Q:N<2 N Q $$F(N-1)+$$F(N-2)",^ROUTINE("BFIB",3)="B(V) S V=V+1 Q"
S E=$VIEW("ROU","c","BFIB") I E W "CHECK BFIB does not compile: ",E," errors",! H
S T0=$ZH
S X=0 F I=1:1:2000000 D B^BFIB(.X)
S T1=$ZH
W "PHASE calls ",T1-T0,!,"CHECK X=",X,!
