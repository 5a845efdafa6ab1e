; calls.m: twenty fib(24) through a recursive XECUTE that NEWs its locals, then two million
; XECUTEs of a DO of B^BCALL with a parameter passed by reference.
S ZH="S T=$ZH S:T["","" T=$P(T,"","")*86400+$P(T,"","",2)+($P(T,"","",3)/1E6)"
S F="S:N<2 R=N Q:N<2  N M,A S M=N,N=M-1 X F S A=R,N=M-2 X F S R=A+R"
X ZH S T0=T
S S=0 F J=1:1:20 S N=24 X F S S=S+R
X ZH S T1=T
S X=0,D="D B^BCALL(.X)" F I=1:1:2000000 X D
X ZH S T2=T
W "PHASE fib ",T1-T0,!,"PHASE xdo ",T2-T1,!,"PHASE total ",T2-T0,!
W "CHECK fib24=",R," sum=",S," X=",X,!
