; sort.m: 200,000 pseudo-random keys (X=X*16807#2147483647) into ^S(key)=n, then back out
; in collating order with $ORDER, checking the order and hashing the values in that order.
S ZH="S T=$ZH S:T["","" T=$P(T,"","")*86400+$P(T,"","",2)+($P(T,"","",3)/1E6)"
K ^S
X ZH S T0=T
S X=1 F I=1:1:200000 S X=X*16807#2147483647,^S(X)=I
X ZH S T1=T
S N=0,S=0,H=0,B=0,P=0,K="" F  S K=$O(^S(K)) Q:K=""  S:K'>P B=B+1 S P=K,V=^S(K),N=N+1,S=S+V,H=H*31+V#1000000007
X ZH S T2=T
W "PHASE set ",T1-T0,!,"PHASE walk ",T2-T1,!,"PHASE total ",T2-T0,!
W "CHECK n=",N," sum=",S," hash=",H," unordered=",B," first=",$O(^S(""))," last=",P,!
