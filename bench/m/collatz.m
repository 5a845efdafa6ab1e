; collatz.m: the 3n+1 sequence of every N from 2 to 1,000,000; the number of terms of every
; value met is cached in the local C (2,168,611 nodes): $DATA to find a known value, SET
; to fill the cache, reads to find the longest sequence; then a $ORDER walk of the cache.
S ZH="S T=$ZH S:T["","" T=$P(T,"","")*86400+$P(T,"","",2)+($P(T,"","",3)/1E6)"
S C(1)=1,M=1,MN=1
S A="S K=N,L=0 F  Q:$D(C(K))  S L=L+1,K=$S(K#2:3*K+1,1:K/2)"
S B="S V=C(K)+L,K=N F  Q:$D(C(K))  S C(K)=V,V=V-1,K=$S(K#2:3*K+1,1:K/2)"
X ZH S T0=T
F N=2:1:1000000 X A,B S:C(N)>M M=C(N),MN=N
X ZH S T1=T
S Z=0,S=0,K="" F  S K=$O(C(K)) Q:K=""  S Z=Z+1,S=S+C(K)
X ZH S T2=T
W "PHASE run ",T1-T0,!,"PHASE walk ",T2-T1,!,"PHASE total ",T2-T0,!
W "CHECK max=",M," at=",MN," nodes=",Z," sum=",S,!
