; HALT inside nested levels ends the program: no later line runs.
S ^ROUTINE("HLT",1)="HLT ;",^ROUTINE("HLT",2)="A W ""in A"",! D B W ""not here"",! Q",^ROUTINE("HLT",3)="B X ""W """"in B"""",! H  W 0"" Q"
S ^ROUTINE("HLT")=3 W $VIEW("ROU","c","HLT"),!
S ^DONE=1 W "before",!
D A^HLT
W "after",!
